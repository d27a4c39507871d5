// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "tests/support/hex_records.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

using Bytes = std::vector<uint8_t>;

// bytes at offset 0, then zeros up to size.
Bytes Buffer(const Bytes& head, size_t size = 300, const std::vector<std::pair<size_t, Bytes>>& more = {}) {
    // Bytes that would land past size are dropped, not appended, so a record can be cut by the
    // buffer end. SECTIONS placed at 0xF7 in a 256-byte buffer keeps 9 of its 11 bytes, because
    // 0xF7 + 11 is 258.
    Bytes buffer(size, 0);
    for (size_t i = 0; i < head.size() && i < size; ++i) buffer[i] = head[i];
    // Placements are applied after head and in list order, so a later one overwrites an earlier
    // one where they overlap.
    for (const auto& [at, bytes] : more)
        for (size_t i = 0; i < bytes.size() && at + i < size; ++i) buffer[at + i] = bytes[i];
    return buffer;
}

// A complete type-2 record: type 0x02, length 8 with the low byte first, then two little-endian
// locations, C0 03 00 00 for DS 0x3C0 and C0 01 00 00 for VS 0x1C0.
const Bytes SECTIONS = {0x02, 0x08, 0x00, 0xC0, 0x03, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00};

// A record is a type byte, a two-byte little-endian length and the payload, so the next one starts
// at position + 3 + length. In the example chain 01 03 00 leads to 6, where the type-2 record has
// its payload at 9. A record may start at 255 but not at 256: length 0xFC gives 3 + 252 = 255 and
// is found, 0xFD gives 256 and is not. Near the buffer end the 11 bytes must fit: a start at 0xF5
// ends exactly at 256, while 0xF6 needs one byte more.
TEST(FindImageRecord, WalksTheChainToTheTypeTwoRecord) {
    struct Case {
        const char* name;
        Bytes buffer;
        bool found;
        // Compared only when found is true. The payload value is the offset of the first location
        // byte, which is the record's start + 3.
        uint32_t ds, vs, payload;
    } cases[] = {
        {"example chain",
         Buffer({0x01, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x02, 0x08, 0x00, 0xC0, 0x03, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00}),
         true, 0x3C0, 0x1C0, 9},
        {"type two first", Buffer(SECTIONS), true, 0x3C0, 0x1C0, 3},
        {"all four bytes of each location", Buffer({0x02, 0x08, 0x00, 0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89}),
         true, 0x12345678, 0x89ABCDEF, 3},
        {"length field not compared with the payload", Buffer({0x02, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20}),
         true, 0x2000, 0x2000, 3},
        {"byte 0 is 0", Buffer({0x00, 0x02, 0x08, 0x00}), false, 0, 0, 0},
        {"chain ends with type 0", Buffer({0x01, 0x01, 0x00, 0xAA, 0x00, 0x02, 0x08, 0x00}), false, 0, 0, 0},
        {"length pointing at 256", Buffer({0x01, 0xFD, 0x00}, 300, {{256, SECTIONS}}), false, 0, 0, 0},
        {"length pointing past 256", Buffer({0x01, 0xFF, 0x00}, 300, {{258, SECTIONS}}), false, 0, 0, 0},
        {"largest length", Buffer({0x01, 0xFF, 0xFF}), false, 0, 0, 0},
        {"type two starting at 255", Buffer({0x01, 0xFC, 0x00}, 266, {{255, SECTIONS}}), true, 0x3C0, 0x1C0, 258},
        {"many short records", Buffer({0x07, 0x00, 0x00, 0x07, 0x00, 0x00, 0x07, 0x01, 0x00, 0xEE, 0x02,
                                       0x08, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00}),
         true, 0x3000, 0x2000, 13},
        {"only type-one records to 256",
         Buffer({}, 300,
                [] {
                    std::vector<std::pair<size_t, Bytes>> r;
                    // Each record takes 3 + 1 bytes, so 64 of them lead from 0 through 252 to 256.
                    // The buffer goes on to 300, so it is the limit on the start position that
                    // ends this walk.
                    for (size_t p = 0; p < 256; p += 4) r.push_back({p, {0x01, 0x01, 0x00, 0x55}});
                    return r;
                }()),
         false, 0, 0, 0},
        // Never read past the buffer: a record whose fields lie outside it is not found.
        {"type two cut by the buffer end", Buffer({0x01, 0xF4, 0x00}, 256, {{0xF7, SECTIONS}}), false, 0, 0, 0},
        {"type two one byte short of the buffer end", Buffer({0x01, 0xF3, 0x00}, 256, {{0xF6, SECTIONS}}), false, 0, 0,
         0},
        {"type two just inside the buffer end", Buffer({0x01, 0xF2, 0x00}, 256, {{0xF5, SECTIONS}}), true, 0x3C0, 0x1C0,
         0xF8},
        {"length bytes past the buffer end", Buffer({0x01, 0xFC, 0x00, 0x00}, 256, {{255, {0x01}}}), false, 0, 0, 0},
        {"empty buffer", Bytes(), false, 0, 0, 0},
        {"one byte buffer", Bytes{0x02}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Three different sentinels, so that the checks below show a failed search leaves every
        // output as the caller set it.
        uint32_t ds = 0xAAAAAAAA, vs = 0xBBBBBBBB, payload = 0xCCCCCCCC;
        EXPECT_EQ(FindImageRecord(c.buffer.data(), c.buffer.size(), ds, vs, payload), c.found) << c.name;
        EXPECT_EQ(ds, c.found ? c.ds : 0xAAAAAAAA) << c.name;
        EXPECT_EQ(vs, c.found ? c.vs : 0xBBBBBBBB) << c.name;
        EXPECT_EQ(payload, c.found ? c.payload : 0xCCCCCCCC) << c.name;
    }
    // A null pointer comes with a size of 1000, so a check of the size alone would not stop the
    // read. The sum 1 + 2 + 3 stays 6 when the outputs are not written.
    uint32_t ds = 1, vs = 2, payload = 3;
    EXPECT_FALSE(FindImageRecord(nullptr, 1000, ds, vs, payload));
    EXPECT_EQ(ds + vs + payload, 6u);
}

// Twelve bytes: a fixed head of five, the identity with its high byte first, and a fixed tail of
// five. Marker(0x12, 0x34) stands for identity 0x1234.
Bytes Marker(uint8_t h, uint8_t l) { return {1, 2, 3, 4, 5, h, l, 5, 4, 3, 2, 1}; }

// A start position p counts only while p + 6, the low identity byte, is below the end address. For
// end 0x1000 a marker at 0x0FF9 is found and one at 0x0FFA is not, though the tail itself may run
// past the end. End addresses below 6 must not wrap round in an unsigned subtraction, and an end
// of 0x20000 must not carry the search out of the 64 KiB image. The near-marker case needs a
// restart one byte further on, at 0x41, after the mismatch at 0x40.
TEST(FindImageIdentity, FindsTheFirstMarkerBelowTheEndAddress) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, Bytes>> placed;
        uint32_t end;
        // 0 stands for no marker found, while 0xFFFF is an ordinary identity.
        uint16_t identity;
    } cases[] = {
        {"marker at 0x0100", {{0x0100, Marker(0x12, 0x34)}}, 0x7FFF, 0x1234},
        {"a second marker is ignored", {{0x0100, Marker(0x12, 0x34)}, {0x0200, Marker(0x56, 0x78)}}, 0x7FFF, 0x1234},
        {"lowest address wins", {{0x0300, Marker(0x56, 0x78)}, {0x0200, Marker(0x9A, 0xBC)}}, 0x7FFF, 0x9ABC},
        {"no marker", {}, 0xFFFF, 0},
        {"marker starting at end - 6", {{0x1000 - 6, Marker(0x12, 0x34)}}, 0x1000, 0},
        {"marker starting at end - 7", {{0x1000 - 7, Marker(0x12, 0x34)}}, 0x1000, 0x1234},
        {"marker reaching past the end address", {{0x0FF8, Marker(0x12, 0x34)}}, 0x1000, 0x1234},
        {"end address 6", {{0, Marker(0x12, 0x34)}}, 6, 0},
        {"end address 0", {{0, Marker(0x12, 0x34)}}, 0, 0},
        {"end address 7", {{0, Marker(0x12, 0x34)}}, 7, 0x1234},
        {"identity FFFF", {{0x40, Marker(0xFF, 0xFF)}}, 0x100, 0xFFFF},
        {"last byte of the tail wrong", {{0x40, {1, 2, 3, 4, 5, 0x12, 0x34, 5, 4, 3, 2, 0}}}, 0x100, 0},
        {"head byte wrong", {{0x40, {1, 2, 3, 4, 4, 0x12, 0x34, 5, 4, 3, 2, 1}}}, 0x100, 0},
        {"marker inside a near-marker", {{0x40, {1, 1, 2, 3, 4, 5, 0x43, 0x21, 5, 4, 3, 2, 1}}}, 0x100, 0x4321},
        {"last position inside the image", {{0xFFF4, Marker(0x12, 0x34)}}, 0xFFFF, 0x1234},
        {"cut marker at the top", {{0xFFF5, {1, 2, 3, 4, 5, 0x12, 0x34, 5, 4, 3, 2}}}, 0xFFFF, 0},
        {"end address beyond the image", {{0xFFF4, Marker(0x12, 0x34)}}, 0x20000, 0x1234},
    };
    for (const auto& c : cases) {
        FirmwareImage image;
        // Zeros everywhere else keep a missing head or tail byte from being completed by chance,
        // which the cut marker at 0xFFF5 depends on.
        image.bytes.fill(0);
        // Nothing here checks bounds, so a new case must end at or below 0x10000, as 0xFFF4 + 12
        // bytes just does.
        for (const auto& [at, bytes] : c.placed)
            for (size_t i = 0; i < bytes.size(); ++i) image.bytes[at + i] = bytes[i];
        EXPECT_EQ(FindImageIdentity(image, c.end), c.identity) << c.name;
    }
}

// The match is on the exact location: 0x2000 and 0x3000 give 0xFF, the value erased flash reads
// as, while neighbours such as 0x2001 and 0x20000 give 0x00.
TEST(FillByteForDsLocation, IsErasedFlashOnlyForTheFlashLayouts) {
    EXPECT_EQ(FillByteForDsLocation(0x2000), 0xFF);
    EXPECT_EQ(FillByteForDsLocation(0x3000), 0xFF);
    for (uint32_t ds : {0x3C0u, 0x1000u, 0u, 0x20000u, 0x2001u}) EXPECT_EQ(FillByteForDsLocation(ds), 0x00) << ds;
}

TEST(ImageTexts, AreTheLinesTheUpgradeAndTheTestCommandWrite) {
    // A successful load has no line at all, so the pointer itself is compared and not a string.
    EXPECT_EQ(ImageLoadErrorLine(IMAGE_LOADED), nullptr);
    // The texts are compared byte for byte. The escapes are the UTF-8 form of the full-width
    // exclamation mark, so an ASCII one would fail here.
    EXPECT_STREQ(ImageLoadErrorLine(IMAGE_UNKNOWN_DS), "Error:Unknown NVM type of hex file\xEF\xBC\x81");
    EXPECT_STREQ(ImageLoadErrorLine(IMAGE_READ_FAILED), "Error\xEF\xBC\x81Reading hex file failed!");
    EXPECT_STREQ(ImageLoadErrorLine(IMAGE_NO_SECTION), "Error: Get section information failed!");
    // Codes outside the named results, negative ones included, still get a printable line and not
    // a null pointer.
    for (int other : {-1, 4, 100}) EXPECT_STREQ(ImageLoadErrorLine(other), "Error: Unknown error!") << other;
    EXPECT_STREQ(IMAGE_TEST_OPEN_FAILED, "Open *.hex file failed!");

    // The size is padded to four digits, so 0x3 becomes 0x0003, whereas the identity below is not
    // padded and 0 prints as 0x0.
    EXPECT_EQ(ImageSizeLine(0x7FFF), "Bin file size need: 0x7FFF");
    EXPECT_EQ(ImageSizeLine(0x3), "Bin file size need: 0x0003");
    EXPECT_EQ(ImageSizeLine(0xABCD), "Bin file size need: 0xABCD");
    EXPECT_EQ(ImageIdentityLine(0x1234), "File ID: 0x1234");
    EXPECT_EQ(ImageIdentityLine(0xAB), "File ID: 0xAB");
    EXPECT_EQ(ImageIdentityLine(0), "File ID: 0x0");
}

// A HEX file whose image starts with a type-2 record, has a marker at 0x0100 and ends at 0x7FFF.
std::string FirmwareFile(uint32_t ds, uint32_t vs) {
    // A type-1 record with two payload bytes fills offsets 0 to 4, so the loader has to walk the
    // chain to reach the type-2 record at 5. DS lies at 8 to 11 and VS at 12 to 15, low byte
    // first.
    const Bytes head = {0x01,
                        0x02,
                        0x00,
                        0x11,
                        0x22,
                        0x02,
                        0x08,
                        0x00,
                        uint8_t(ds),
                        uint8_t(ds >> 8),
                        uint8_t(ds >> 16),
                        uint8_t(ds >> 24),
                        uint8_t(vs),
                        uint8_t(vs >> 8),
                        uint8_t(vs >> 16),
                        uint8_t(vs >> 24)};
    // The two bytes at 0x7FFE make 0x7FFF the highest covered address, and that is the expected
    // end. The end-of-file record must stay last, because the "cut short" case removes it by
    // cutting at the last colon.
    return DataRecord(0x0000, head) + "\n" + DataRecord(0x0100, Marker(0x12, 0x34)) + "\n" +
           DataRecord(0x7FFE, {0xA5, 0x5A}) + "\n:00000001FF\n";
}

// An image comes back even when the result is an error. An unknown DS keeps the end address of the
// data, a chain without type 2 ends at its own last byte, 3, and a failed read leaves the end at
// 0.
TEST(LoadFirmwareImage, ClassifiesTheFileByItsDsLocation) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    struct Case {
        const char* name;
        std::string text;
        int result;
        bool image;
        uint8_t fill;  // of bytes no record covers
        uint32_t end;  // expected end address (0 when none was set)
    } cases[] = {
        {"DS 0x3C0", FirmwareFile(0x3C0, 0x1C0), IMAGE_LOADED, true, 0x00, 0x7FFF},
        {"DS 0x2000", FirmwareFile(0x2000, 0x2000), IMAGE_LOADED, true, 0xFF, 0x7FFF},
        {"DS 0x3000", FirmwareFile(0x3000, 0x2000), IMAGE_LOADED, true, 0xFF, 0x7FFF},
        {"DS 0x1000", FirmwareFile(0x1000, 0x1C0), IMAGE_UNKNOWN_DS, true, 0x00, 0x7FFF},
        {"DS 0x3C0 in the high bytes", FirmwareFile(0x100003C0, 0x1C0), IMAGE_UNKNOWN_DS, true, 0x00, 0x7FFF},
        {"no data record: byte 0 is 0", EndOfFileRecord() + "\n", IMAGE_NO_SECTION, true, 0x00, 0},
        {"chain without type 2", DataRecord(0, {0x01, 0x01, 0x00, 0x77}) + "\n" + EndOfFileRecord() + "\n",
         IMAGE_NO_SECTION, true, 0x00, 3},
        {"cut short", FirmwareFile(0x3C0, 0x1C0).substr(0, FirmwareFile(0x3C0, 0x1C0).rfind(':')), IMAGE_READ_FAILED,
         true, 0x00, 0},
        {"checksum failure", DataRecord(0, {0x02, 0x08, 0x00}, 1) + "\n", IMAGE_READ_FAILED, true, 0x00, 0},
    };
    for (const auto& c : cases) {
        const std::string path = dir.Write("fw.hex", c.text);
        std::unique_ptr<FirmwareImage> image;
        uint32_t end = 0;
        EXPECT_EQ(LoadFirmwareImage(path, image, end), c.result) << c.name;
        // An ASSERT, because the lines below dereference the image.
        ASSERT_EQ(static_cast<bool>(image), c.image) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
        // 0x0010 is the first byte after the 16-byte head and 0xFFFF the last of the image. No
        // record in the table covers either, so both must show the fill.
        EXPECT_EQ(image->bytes[0x0010], c.fill) << c.name;
        EXPECT_EQ(image->bytes[0xFFFF], c.fill) << c.name;
        if (c.result == IMAGE_LOADED) {
            EXPECT_EQ(image->bytes[0x7FFE], 0xA5) << c.name;
            EXPECT_EQ(image->bytes[0x7FFF], 0x5A) << c.name;
            EXPECT_EQ(FindImageIdentity(*image, end), 0x1234) << c.name;
        }
    }

    // A file that cannot be opened differs from a damaged one: the result is the same, but no
    // image is created.
    std::unique_ptr<FirmwareImage> image;
    uint32_t end = 0;
    EXPECT_EQ(LoadFirmwareImage(dir.File("missing.hex"), image, end), IMAGE_READ_FAILED);
    EXPECT_FALSE(image);
    EXPECT_EQ(end, 0u);
}

TEST(LoadFirmwareImage, FlashImagesHaveEveryUncoveredByteErased) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.Write("fw.hex", FirmwareFile(0x2000, 0x2000));
    std::unique_ptr<FirmwareImage> image;
    uint32_t end = 0;
    ASSERT_EQ(LoadFirmwareImage(path, image, end), IMAGE_LOADED);
    size_t erased = 0;
    // The count works only because no record holds a 0xFF byte of its own. With 16 + 12 + 2
    // covered bytes, 65536 - 30 = 65506 must be erased.
    for (uint8_t b : image->bytes) erased += b == 0xFF;
    EXPECT_EQ(erased, FIRMWARE_IMAGE_SIZE - 16 - 12 - 2);  // all but the three records' bytes
}

}  // namespace
}  // namespace kestrove
