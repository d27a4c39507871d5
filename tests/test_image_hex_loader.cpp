// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "image/firmware_image.h"
#include "image/hex_loader.h"
#include "tests/support/hex_records.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;
using Placed = std::vector<std::pair<uint32_t, Bytes>>;  // bytes expected at an address

// No real end address can equal this value, since the highest one expected here is 0xFFFF. Tests
// put it in the end variable before a load, and finding it there afterwards proves that a failing
// load wrote nothing to it.
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;

// The end string follows the last line too, so {"a", "b"} gives "a\nb\n". Rows that need a last
// line without its newline join their strings by hand.
std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string text;
    for (const auto& l : lines) text += l + end;
    return text;
}

// Builds the whole image a load should leave, so a stray write at an address no row mentions is
// caught as well. There is no bounds check: address plus length must stay within
// FIRMWARE_IMAGE_SIZE.
std::array<uint8_t, FIRMWARE_IMAGE_SIZE> Expected(uint8_t fill, const Placed& placed) {
    std::array<uint8_t, FIRMWARE_IMAGE_SIZE> image;
    image.fill(fill);
    // Entries are laid down in order and a later one wins where two overlap, just as later records
    // overwrite earlier ones in the loader. The large-file test depends on this.
    for (const auto& [address, bytes] : placed)
        for (size_t i = 0; i < bytes.size(); ++i) image[address + i] = bytes[i];
    return image;
}

// The first address where the image differs from the expected one, or -1.
long FirstDifference(const FirmwareImage& image, const std::array<uint8_t, FIRMWARE_IMAGE_SIZE>& expected) {
    // The index is returned rather than a bool so that a failed expectation prints the address to
    // look at. No index is negative, so -1 cannot be mistaken for one.
    for (size_t i = 0; i < FIRMWARE_IMAGE_SIZE; ++i)
        if (image.bytes[i] != expected[i]) return static_cast<long>(i);
    return -1;
}

// The bytes add up to 0x0A, which makes the hand-written checksums easy to follow: at address
// 0x0000 the record sums to 0x04 + 0x0A = 0x0E and needs 0xF2, at 0x0100 it sums to 0x0F and needs
// 0xF1.
const Bytes k1234 = {0x01, 0x02, 0x03, 0x04};
// Sixteen bytes placed at 0xFFF0 end exactly at 0xFFFF, and at 0xFFF1 they would reach 0x10000.
// The values all differ, and none equals either fill value, so a shifted or missing byte shows.
const Bytes k16 = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// Rows are filled in by position, so the field order matters. In a row with ok false the end value
// is not compared: the tests expect UNTOUCHED there instead.
struct Case {
    const char* name;
    std::string text;
    bool ok;
    uint32_t end;   // expected end address when ok
    Placed placed;  // every byte that is not fill (also after a failure: what is in the buffer)
};

// A file that ends as it should: the lines, then the end-of-file record.
std::string Whole(const std::vector<std::string>& lines, const char* end = "\n") {
    // The end-of-file record gets the same line end as the lines before it, so a CR LF case is CR
    // LF throughout.
    return Lines(lines, end) + EndOfFileRecord() + end;
}
// Set up before main runs, together with the byte constants above. Cases() reads them only from
// inside a running test, when they are ready.
const std::string EOF_LINE = EndOfFileRecord() + "\n";

// Three tests walk these rows: text in one piece, text in parts, and text read back from a file. A
// new row is therefore checked in all three ways. The name serves only to identify the row in
// failure messages.
std::vector<Case> Cases() {
    // A record's count field is one byte, so 255 data bytes are the most it can announce. From
    // address 0x0000 they end at 0x00FE.
    Bytes max255(255);
    // Values run from 0x01 to 0xFF, so the cast loses nothing. The last byte equals the 0xFF fill,
    // and only the run with fill 0x00 can tell whether it was stored.
    for (size_t i = 0; i < max255.size(); ++i) max255[i] = static_cast<uint8_t>(i + 1);
    // An end address is that of the last byte written, so four bytes at 0x0100 give 0x0103. A
    // segment value counts times 16: 0x0100 moves address 0 to 0x1000, and 0x0001 with address
    // 0xFFF0 gives 0x10000, which is skipped. Text holding a NUL needs the s suffix, or the string
    // would stop at that byte. Where a digit follows the NUL, as in "NUL inside the rest", it is
    // joined on as a separate character, because "\002" would be read as one octal escape.
    return {
        {"only the end-of-file record", EOF_LINE, true, 0, {}},
        {"one data record", Whole({DataRecord(0x0100, k1234)}), true, 0x0103, {{0x0100, k1234}}},
        {"lower-case digits", ":0401000001020304f1\n" + EOF_LINE, true, 0x0103, {{0x0100, k1234}}},
        {"record ending exactly at 0xFFFF", Whole({DataRecord(0xFFF0, k16)}), true, 0xFFFF, {{0xFFF0, k16}}},
        {"record past 0xFFFF skipped whole", Whole({DataRecord(0xFFF1, k16)}), true, 0, {}},
        {"record past 0xFFFF skipped even with a wrong checksum", Whole({DataRecord(0xFFF1, k16, 1)}), true, 0, {}},
        {"longest record", Whole({DataRecord(0x0000, max255)}), true, 0x00FE, {{0x0000, max255}}},
        {"linear value is tested but not used",
         ":020000040001F9\n:0400000001020304F2\n" + EOF_LINE,
         true,
         0x0003,
         {{0x0000, k1234}}},
        {"linear record with a wrong checksum fails",
         ":020000040001F8\n:0400000001020304F2\n" + EOF_LINE,
         false,
         0,
         {}},
        {"segment 0x1000 moves a record past 0xFFFF", ":020000021000EC\n:0400000001020304F2\n" + EOF_LINE, true, 0, {}},
        {"segment 0x0100 puts a record at 0x1000",
         ":020000020100FB\n:0400000001020304F2\n" + EOF_LINE,
         true,
         0x1003,
         {{0x1000, k1234}}},
        {"segment + address past 0xFFFF", Whole({ExtendedRecord(2, 0x0001), DataRecord(0xFFF0, k16)}), true, 0, {}},
        {"latest segment value counts",
         Whole({ExtendedRecord(2, 0x0100), DataRecord(0x0000, k1234), ExtendedRecord(2, 0x0200),
                DataRecord(0x0010, k1234)}),
         true,
         0x2013,
         {{0x1000, k1234}, {0x2010, k1234}}},
        {"segment record with a wrong checksum fails", Whole({ExtendedRecord(2, 0x0100, 3)}), false, 0, {}},
        {"segment after linear ignored even with a wrong checksum",
         Whole({ExtendedRecord(4, 0x0000), ExtendedRecord(2, 0x1000, 5), DataRecord(0x0000, k1234)}),
         true,
         0x0003,
         {{0x0000, k1234}}},
        {"linear after segment ignored even with a wrong checksum",
         Whole({ExtendedRecord(2, 0x0100), ExtendedRecord(4, 0x0002, 5), DataRecord(0x0000, k1234)}),
         true,
         0x1003,
         {{0x1000, k1234}}},
        {"extended value is two bytes whatever the count says",
         ":000000020100FD\n:0400000001020304F2\n" + EOF_LINE,
         true,
         0x1003,
         {{0x1000, k1234}}},
        {"extended value with count 4",
         ":040000020100F9\n:0400000001020304F2\n" + EOF_LINE,
         true,
         0x1003,
         {{0x1000, k1234}}},
        {"wrong checksum digit fails with the bytes stored",
         Whole({DataRecord(0x0010, {0xAA}), DataRecord(0x0100, k1234, 1), DataRecord(0x0200, k1234)}),
         false,
         0,
         {{0x0010, {0xAA}}, {0x0100, k1234}}},
        {"records after the end-of-file record are loaded",
         Whole({DataRecord(0x0000, k1234), ":00000001FF", DataRecord(0x0300, k1234)}),
         true,
         0x0303,
         {{0x0000, k1234}, {0x0300, k1234}}},
        {"a failing record after the end-of-file record fails",
         Lines({DataRecord(0x0000, k1234), ":00000001FF", DataRecord(0x0300, k1234, 1)}),
         false,
         0,
         {{0x0000, k1234}, {0x0300, k1234}}},
        {"end address is the highest written, not the last",
         Whole({DataRecord(0x8000, k1234), DataRecord(0x0010, k1234)}),
         true,
         0x8003,
         {{0x8000, k1234}, {0x0010, k1234}}},
        {"later records overwrite earlier ones",
         Whole({DataRecord(0x0000, k1234), DataRecord(0x0002, {0xEE})}),
         true,
         0x0003,
         {{0x0000, {0x01, 0x02, 0xEE, 0x04}}}},
        {"zero-length data record skipped without a checksum test", ":0000000012\n" + EOF_LINE, true, 0, {}},
        {"other record types skipped without a checksum test",
         ":0400000301020304F0\n:04000005FFFFFFFF00\n:00000001FE\n:0200000600AA11\n" + EOF_LINE,
         true,
         0,
         {}},
        {"lines that do not begin with a colon skipped",
         "\n  :0400000001020304F2\n;comment\nnot hex\n \t\n\x01\xFF\x80\n"s + EOF_LINE,
         true,
         0,
         {}},
        {"CR LF line ends",
         Whole({DataRecord(0x0000, k1234), DataRecord(0x0010, k1234)}, "\r\n"),
         true,
         0x0013,
         {{0x0000, k1234}, {0x0010, k1234}}},
        {"lower-case end-of-file record",
         DataRecord(0x0000, k1234) + "\n:00000001ff\n",
         true,
         0x0003,
         {{0x0000, k1234}}},
        {"end-of-file record with another address",
         DataRecord(0x0000, k1234) + "\n:00123401B9\n",
         true,
         0x0003,
         {{0x0000, k1234}}},
        {"no newline after the end-of-file record",
         DataRecord(0x0000, k1234) + "\n" + EndOfFileRecord(),
         true,
         0x0003,
         {{0x0000, k1234}}},
        {"no newline after a failing last record", DataRecord(0x0000, k1234, 1), false, 0, {{0x0000, k1234}}},
        {"characters after the checksum ignored",
         ":0400000001020304F2junk 99\n:00000001FF junk\n",
         true,
         0x0003,
         {{0x0000, k1234}}},
        {"blank lines and white space after the end",
         Whole({DataRecord(0x0000, k1234)}) + "\n  \r\n\t\n   ",
         true,
         0x0003,
         {{0x0000, k1234}}},
        {"a line that is no record after the end",
         Whole({DataRecord(0x0000, k1234)}) + "; end of file\n",
         true,
         0x0003,
         {{0x0000, k1234}}},
        {"two whole files joined",
         Whole({DataRecord(0x0000, k1234)}, "\r\n") + Whole({DataRecord(0x0300, k1234)}, "\r\n"),
         true,
         0x0303,
         {{0x0000, k1234}, {0x0300, k1234}}},
        // A NUL byte anywhere, a line that begins with a colon but is no record: the file is damaged.
        {"NUL after the checksum", ":0400000001020304F2\0zz\n"s + EOF_LINE, false, 0, {}},
        {"NUL before the colon",
         DataRecord(0x0000, k1234) + "\n\0:0400100001020304E2\n"s + EOF_LINE,
         false,
         0,
         {{0x0000, k1234}}},
        {"NUL after the end-of-file record",
         Whole({DataRecord(0x0000, k1234)}) + "\n\0\n"s,
         false,
         0,
         {{0x0000, k1234}}},
        {"a run of NULs inside a record line",
         Whole({DataRecord(0x0000, k1234), ":1001230"s + std::string(40, '\0'), DataRecord(0x0300, k1234)}),
         false,
         0,
         {{0x0000, k1234}}},
        {"a lone colon", DataRecord(0x0000, k1234) + "\n:\n" + EOF_LINE, false, 0, {{0x0000, k1234}}},
        {"half a header", DataRecord(0x0000, k1234) + "\n:0400000\n" + EOF_LINE, false, 0, {{0x0000, k1234}}},
        {"non-hex digit in the header",
         DataRecord(0x0000, k1234) + "\n:04G0000001020304F2\n" + EOF_LINE,
         false,
         0,
         {{0x0000, k1234}}},
        {"two colons", DataRecord(0x0000, k1234) + "\n::0400000001020304F2\n" + EOF_LINE, false, 0, {{0x0000, k1234}}},
        {"blank inside the header",
         DataRecord(0x0000, k1234) + "\n:04 000000102\n" + EOF_LINE,
         false,
         0,
         {{0x0000, k1234}}},
        {"record past 0xFFFF fails when short", ":10FFF100\n" + EOF_LINE, false, 0, {}},
        {"segment after linear fails when short",
         Whole({ExtendedRecord(4, 0x0000), ":0200000210", DataRecord(0x0000, k1234)}),
         false,
         0,
         {}},
        {"start address record with a non-hex digit", ":04000005FFFFFFFFZZ\n" + EOF_LINE, false, 0, {}},
        {"zero-length data record without checksum", ":00000000\n" + EOF_LINE, false, 0, {}},
        // A file without its end-of-file record was cut short: it fails at its end, its bytes in the buffer.
        {"empty file", "", false, 0, {}},
        {"only line ends", "\n\r\n\n", false, 0, {}},
        {"cut after a record", Lines({DataRecord(0x0000, k1234)}), false, 0, {{0x0000, k1234}}},
        {"cut after a record without newline", DataRecord(0x0000, k1234), false, 0, {{0x0000, k1234}}},
        {"cut inside the end-of-file record", DataRecord(0x0000, k1234) + "\n:0000000", false, 0, {{0x0000, k1234}}},
        {"end-of-file record without checksum",
         DataRecord(0x0000, k1234) + "\n:00000001\n",
         false,
         0,
         {{0x0000, k1234}}},
        {"end-of-file record with half a checksum",
         DataRecord(0x0000, k1234) + "\n:00000001F",
         false,
         0,
         {{0x0000, k1234}}},
        {"end-of-file record with a wrong checksum",
         DataRecord(0x0000, k1234) + "\n:00000001FE\n",
         false,
         0,
         {{0x0000, k1234}}},
        {"end-of-file record behind a blank",
         DataRecord(0x0000, k1234) + "\n :00000001FF\n",
         false,
         0,
         {{0x0000, k1234}}},
        // Records the loader acts on whose rest is too short or not hex fail the load, storing nothing.
        {"data without checksum", ":0400000001020304\n" + EOF_LINE, false, 0, {}},
        {"data with half a checksum", ":0400000001020304F\n" + EOF_LINE, false, 0, {}},
        {"data with too few bytes", ":04000000010203\n" + EOF_LINE, false, 0, {}},
        {"data with no rest", ":04000000\n" + EOF_LINE, false, 0, {}},
        {"data with no rest, no newline", ":04000000", false, 0, {}},
        {"blank before the rest", ":04000000 01020304F2\n" + EOF_LINE, false, 0, {}},
        {"NUL inside the rest", ":0400000001"s + '\0' + "020304F2\n" + EOF_LINE, false, 0, {}},
        {"CR inside the rest", ":0400000001\r020304F2\n" + EOF_LINE, false, 0, {}},
        {"non-hex digit in the data", ":04000000010G0304F2\n" + EOF_LINE, false, 0, {}},
        {"non-hex digit in the checksum", ":0400000001020304FX\n" + EOF_LINE, false, 0, {}},
        {"count larger than the line", ":FF00000001020304F2\n" + EOF_LINE, false, 0, {}},
        {"extended record without checksum", ":020000040001\n" + EOF_LINE, false, 0, {}},
        {"extended record with three value digits", ":02000002010\n" + EOF_LINE, false, 0, {}},
        // Whole only when the last record is the end-of-file record.
        {"joined files, the second cut after a record",
         Lines({DataRecord(0x0000, k1234), EndOfFileRecord(), DataRecord(0x0300, k1234)}),
         false,
         0,
         {{0x0000, k1234}, {0x0300, k1234}}},
        {"joined files, the second cut inside a record",
         Lines({DataRecord(0x0000, k1234), EndOfFileRecord()}) + ":0400100001",
         false,
         0,
         {{0x0000, k1234}}},
        {"cut after a start address record (type 03)",
         Lines({DataRecord(0x0000, k1234), HexRecord(0x0000, 0x03, {0x00, 0x00, 0x01, 0x00})}),
         false,
         0,
         {{0x0000, k1234}}},
        {"cut after a start address record (type 05)",
         Lines({DataRecord(0x0000, k1234), HexRecord(0x0000, 0x05, {0x00, 0x00, 0x01, 0x00})}),
         false,
         0,
         {{0x0000, k1234}}},
        {"cut after an extended address record",
         Lines({ExtendedRecord(4, 0x0000), DataRecord(0x0000, k1234), ExtendedRecord(4, 0x0000)}),
         false,
         0,
         {{0x0000, k1234}}},
        {"joined files, a start address record last",
         Lines({DataRecord(0x0000, k1234), EndOfFileRecord(), HexRecord(0x0000, 0x05, {0x00, 0x00, 0x01, 0x00})}),
         false,
         0,
         {{0x0000, k1234}}},
        {"short record after good ones keeps their bytes",
         Lines({DataRecord(0x0000, k1234), ":0400100001"}),
         false,
         0,
         {{0x0000, k1234}}},
    };
}

TEST(LoadHexText, FollowsEveryLoaderRule) {
    for (const auto& c : Cases()) {
        // Two fills are needed because one alone hides errors: a 0x00 written by mistake is
        // invisible on a 0x00 fill, and a 0xFF on a 0xFF fill.
        for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
            std::unique_ptr<FirmwareImage> image;
            uint32_t end = UNTOUCHED;
            // The length is passed along with the pointer, so NUL bytes inside the text reach the
            // loader instead of ending it.
            const bool ok = LoadHexText(c.text.data(), c.text.size(), fill, image, end);
            EXPECT_EQ(ok, c.ok) << c.name;
            // This must be an ASSERT because the image is dereferenced below. It holds for failing
            // rows too: bad content still hands the buffer over, unlike a file that cannot be
            // opened.
            ASSERT_TRUE(image) << c.name << ": the buffer is handed over once it was made";
            EXPECT_EQ(end, c.ok ? c.end : UNTOUCHED) << c.name;
            // Compared after failures as well. A record with a wrong checksum leaves its bytes in
            // the buffer, while one that is too short or not hex leaves none of its own.
            EXPECT_EQ(FirstDifference(*image, Expected(fill, c.placed)), -1) << c.name << " fill " << int(fill);
        }
    }
}

// What the loader says about text read in one part.
std::string Failure(const std::string& text) {
    // Gives the description for one load and drops the image and end address. A load that succeeds
    // gives an empty string, which is how the tables below mark success.
    HexLoader loader;
    std::unique_ptr<FirmwareImage> image;
    uint32_t end = 0;
    // This text matches none of the expected descriptions, so a failed Begin shows up as a
    // mismatch in the caller.
    if (!loader.Begin(0xFF, image)) return "no buffer";
    // The calls go Begin, Feed, Finish. Once Feed returns false the load is over and Result
    // already holds the reason, so Finish is skipped.
    if (loader.Feed(text.data(), text.size())) loader.Finish(end);
    return DescribeHexLoadResult(loader.Result());
}

// Lines and columns count from 1, and the colon is column 1. In ":04000000010G0304F2" the header
// fills columns 2 to 9, 01 fills 10 and 11, and the G stands at 13. The digits needed after the
// type are two per data byte plus two for the checksum: 10 for a count of 4, 512 for 0xFF.
// Extended records need 6, whatever their count says.
TEST(LoadHexText, AFailingRecordIsNamedByLineAndFault) {
    const std::string good = DataRecord(0x0000, k1234) + "\n";
    // Hides the outer Case inside this test. Some literals below are split after a hex escape,
    // such as "\x7f" before "ELF": the escape would otherwise take in the E, which is a hex digit
    // too. Keep those splits when editing.
    struct Case {
        std::string text;
        // The full description, compared exactly, so a change of wording in the loader has to be
        // made here too. For checksum faults it shows that the last helper argument is added to
        // the right checksum modulo 256: 0xF1 plus 1 gives 0xF2, 0xF1 plus 0xFF gives 0xF0.
        std::string said;
    } cases[] = {
        {good + good + EOF_LINE, ""},
        {good + good, "line 2: " + std::string(HEX_CUT_SHORT_REASON)},
        {good + good + "\r\n", "line 3: " + std::string(HEX_CUT_SHORT_REASON)},
        {good + ":00000001FE\n", "line 2: " + std::string(HEX_CUT_SHORT_REASON)},
        {good + EOF_LINE + good + "\n", "line 4: " + std::string(HEX_CUT_AFTER_END_REASON)},
        {good + EOF_LINE + HexRecord(0, 0x03, {0, 0, 1, 0}) + "\n", "line 3: " + std::string(HEX_CUT_AFTER_END_REASON)},
        // A record cut inside its line at the end of the file: the file is cut short.
        {good + ":000000",
         "line 2: record too short: 6 hex digits after the colon, at least 10 needed: the file is cut short"},
        {good + good + good + ":0400100001\r\n\n",
         "line 4: record too short: 2 hex digits after the type, 10 needed: the file is cut short"},
        {good + EOF_LINE + ":04001000010203",
         "line 3: record too short: 6 hex digits after the type, 10 needed: the file is cut short"},
        // No line is a record: no HEX file at all, whatever else is in it.
        {"", HEX_NOT_HEX_REASON},
        {"\r\n\n", HEX_NOT_HEX_REASON},
        {"<!DOCTYPE html>\n<html><body>404 Not Found</body></html>\n", HEX_NOT_HEX_REASON},
        {"\x7f"
         "ELF\x02\x01\x01\0\0\0\n:\x01\0\x03\n\xff\xfe"s,
         HEX_NOT_HEX_REASON},
        {"MZ\x90\0\x03\0\0\0\x04\0:\n:0G\n\0\0\0"s, HEX_NOT_HEX_REASON},
        // Damaged records and NUL bytes fail at their line.
        {good + DataRecord(0x0100, k1234, 1) + "\n", "line 2: checksum is 0xF2, the record needs 0xF1"},
        {"\r\n;x\n" + DataRecord(0x0100, k1234, 0xFF), "line 3: checksum is 0xF0, the record needs 0xF1"},
        {ExtendedRecord(2, 0x0100, 3), "line 1: checksum is 0xFE, the record needs 0xFB"},
        {good + ":0400000001020304\n" + EOF_LINE, "line 2: record too short: 8 hex digits after the type, 10 needed"},
        {":04000000 01020304F2\n" + EOF_LINE, "line 1: record too short: 0 hex digits after the type, 10 needed"},
        {":0400000001\r020304F2\r\n" + EOF_LINE, "line 1: record too short: 2 hex digits after the type, 10 needed"},
        {":FF00000001020304F2\n" + EOF_LINE, "line 1: record too short: 10 hex digits after the type, 512 needed"},
        {":020000040001\n" + EOF_LINE, "line 1: record too short: 4 hex digits after the type, 6 needed"},
        {good + ":0400\n" + EOF_LINE, "line 2: record too short: 4 hex digits after the colon, at least 10 needed"},
        {":04000000010G0304F2\n" + EOF_LINE, "line 1: 'G' at column 13 is not a hex digit"},
        {":0400000001020304FX\n" + EOF_LINE, "line 1: 'X' at column 19 is not a hex digit"},
        {":04000000\x80"
         "1020304F2\n" +
             EOF_LINE,
         "line 1: byte 0x80 at column 10 is not a hex digit"},
        {":0200000201Z0FB\n" + EOF_LINE, "line 1: 'Z' at column 12 is not a hex digit"},
        {good + ":04G0000001020304F2\n" + EOF_LINE, "line 2: 'G' at column 4 is not a hex digit"},
        {good + ":1001230"s + std::string(30, '\0') + "\n" + good + EOF_LINE,
         "line 2: NUL byte at column 9: the file is damaged"},
        {good + EOF_LINE + "\0"s, "line 3: NUL byte at column 1: the file is damaged"},
        // A damaged line before any record waits for one: with none, the file is no HEX file.
        {":04G0000001020304F2\n" + good + EOF_LINE, "line 1: 'G' at column 4 is not a hex digit"},
        {":0400\n;x\n", HEX_NOT_HEX_REASON},
        {":0400\n;x\n" + good + EOF_LINE, "line 1: record too short: 4 hex digits after the colon, at least 10 needed"},
    };
    for (const auto& c : cases) EXPECT_EQ(Failure(c.text), c.said) << c.text;
}

// A part may end in the middle of a header, a data byte or a CR LF pair, so the loader has to
// carry its state, including line and column, from one Feed to the next.
TEST(LoadHexText, GivesTheSameResultWhateverPartsTheTextComesIn) {
    for (const auto& c : Cases()) {
        std::unique_ptr<FirmwareImage> whole;
        uint32_t wholeEnd = UNTOUCHED;
        // The load in one piece is the yardstick. Whether it is right in itself is checked by the
        // test over the same rows further up.
        const bool wholeOk = LoadHexText(c.text.data(), c.text.size(), 0xFF, whole, wholeEnd);
        // Size 1 cuts between all characters. Size 19 is the length of ":0400000001020304F2", so a
        // text that starts with such a record has its first newline at the start of the second
        // part.
        for (size_t part : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(19)}) {
            HexLoader loader;
            std::unique_ptr<FirmwareImage> image;
            ASSERT_TRUE(loader.Begin(0xFF, image));
            uint32_t end = UNTOUCHED;
            bool ok = true;
            // Feeding stops at the first false, because a failed load takes no more text. The last
            // part is cut to what is left: ten characters in parts of seven go in as 7 and 3. For
            // an empty text Feed is not called at all, and Finish alone must give the same result.
            for (size_t at = 0; ok && at < c.text.size(); at += part)
                ok = loader.Feed(c.text.data() + at, std::min(part, c.text.size() - at));
            // Finish is reached only if all parts were accepted. Otherwise end keeps its starting
            // value, which is what the load in one piece leaves after a failure.
            ok = ok && loader.Finish(end);
            EXPECT_EQ(ok, wholeOk) << c.name << " in parts of " << part;
            // Compares the whole description, so a line or column number that depended on the part
            // borders would fail here.
            EXPECT_EQ(DescribeHexLoadResult(loader.Result()), Failure(c.text)) << c.name << " in parts of " << part;
            EXPECT_EQ(end, wholeEnd) << c.name << " in parts of " << part;
            EXPECT_EQ(image->bytes, whole->bytes) << c.name << " in parts of " << part;
        }
    }
}

TEST(LoadHexText, HugeLinesAreReadOnlyAsFarAsARecordNeeds) {
    // The letter A is a hex digit, so this run can serve as junk, as surplus digits after a
    // record, or as a record of its own: behind a colon it reads as count 0xAA, address 0xAAAA,
    // type 0xAA.
    const std::string megabyte(1 << 20, 'A');
    // In the third row the count of 4 limits what is read to five bytes of 0xAA. With the header
    // they need the checksum 0x14: 0x04 + 0x40 + 4 * 0xAA = 0x2EC, whose low byte is 0xEC. The
    // 0xAA found there is wrong, so the load fails.
    struct LongCase {
        const char* name;
        std::string text;
        bool ok;
        uint32_t end;
    } cases[] = {
        {"a megabyte of junk, then a record", megabyte + "\n" + DataRecord(0x0040, k1234) + "\n" + EOF_LINE, true,
         0x0043},
        {"a megabyte of digits after a good record", DataRecord(0x0040, k1234) + megabyte + "\n" + EOF_LINE, true,
         0x0043},
        {"a megabyte of digits after a header: the rest is cut, the record checked", ":04004000" + megabyte + "\n",
         false, 0},
        {"a megabyte record of type 0xAA: skipped", ":" + megabyte + "\n" + EOF_LINE, true, 0},
        {"a megabyte record without newline after the end-of-file record", EOF_LINE + ":" + megabyte, false, 0},
        {"a megabyte line without newline and no end-of-file record", ":" + megabyte, false, 0},
    };
    for (const auto& c : cases) {
        std::unique_ptr<FirmwareImage> image;
        uint32_t end = UNTOUCHED;
        EXPECT_EQ(LoadHexText(c.text.data(), c.text.size(), 0x00, image, end), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(end, c.end) << c.name;
        }
    }
}

TEST(LoadHexText, ANewLoadReplacesTheImage) {
    std::unique_ptr<FirmwareImage> image(new FirmwareImage);
    // A value different from the fill passed below, so that old contents left in place would be
    // noticed at byte 0.
    image->bytes.fill(0x5A);
    // Kept only to compare addresses. The load may free this buffer, so it must not be
    // dereferenced afterwards.
    const FirmwareImage* old = image.get();
    uint32_t end = 0;
    ASSERT_TRUE(LoadHexText(EOF_LINE.data(), EOF_LINE.size(), 0xFF, image, end));
    ASSERT_TRUE(image);
    // Holds as long as the new buffer is allocated while the old one still exists. If the old one
    // were freed first, the allocator could hand out the same address again.
    EXPECT_NE(image.get(), old);
    EXPECT_EQ(image->bytes[0], 0xFF);
}

// GoogleTest makes a new fixture object for each test, so the tests do not share a TempDir.
class LoadHexFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the folder
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }
    TempDir dir;
};

TEST_F(LoadHexFileTest, ReadsFilesAsTheTextLoaderReadsText) {
    for (const auto& c : Cases()) {
        // All rows use the same file name, so each write has to replace the contents of the row
        // before.
        const std::string path = dir.Write("case.hex", c.text);
        std::unique_ptr<FirmwareImage> fromFile, fromText;
        uint32_t fileEnd = UNTOUCHED, textEnd = UNTOUCHED;
        EXPECT_EQ(LoadHexFile(path, 0xFF, fromFile, fileEnd), c.ok) << c.name;
        // The return value is ignored here because the file load was just compared with c.ok, and
        // the text load is held to it in an earlier test.
        LoadHexText(c.text.data(), c.text.size(), 0xFF, fromText, textEnd);
        // A file that opens but has bad content, even an empty one, still hands over a buffer.
        // Only then can the bytes below be compared.
        ASSERT_TRUE(fromFile) << c.name;
        EXPECT_EQ(fileEnd, textEnd) << c.name;
        EXPECT_EQ(fromFile->bytes, fromText->bytes) << c.name;
    }
}

TEST_F(LoadHexFileTest, LinesAcrossTheReadPartsOfALargeFile) {
    // Files over a megabyte are read in parts: put records and long lines across the part borders.
    std::string text;
    // Filled in the same order as the text, because addresses repeat and the last record for an
    // address must win.
    Placed placed;
    uint32_t address = 0;
    // The blocks hold 6000 records of 16 bytes, 96000 bytes in all, more than the 65536 addresses
    // there are. The last 1904 records therefore overwrite the first 1904.
    for (int block = 0; block < 3; ++block) {
        // The length grows by 77 per block, which shifts the records against the borders of the
        // read parts. The line has no colon in front, so it loads nothing.
        text += std::string(1000003 + block * 77, 'q') + "\n";  // a long skipped line
        // The address runs on from block to block and is not reset. The mask keeps it a multiple
        // of 16 and wraps it: 0xFFF0 + 16 = 0x10000 becomes 0.
        for (int i = 0; i < 2000; ++i, address = (address + 16) & 0xFFF0) {
            Bytes data(16);
            // Adding the block number makes the second pass over an address differ from the first:
            // block 2 overwrites data of block 0 with values 2 higher, modulo 256. Without it, a
            // lost overwrite would go unseen.
            for (int j = 0; j < 16; ++j) data[j] = static_cast<uint8_t>(address + j + block);
            text += DataRecord(static_cast<uint16_t>(address), data) + (i % 2 ? "\r\n" : "\n");
            placed.push_back({address, data});
        }
    }
    // Four bytes at 0xFFFC end at 0xFFFF and replace the tail of the earlier record at 0xFFF0, so
    // the comparison shows that the very last data record was loaded.
    text += DataRecord(0xFFFC, k1234) + "\n" + EndOfFileRecord();  // no newline at the end
    placed.push_back({0xFFFC, k1234});
    const std::string path = dir.Write("large.hex", text);
    std::unique_ptr<FirmwareImage> image;
    uint32_t end = UNTOUCHED;
    ASSERT_TRUE(LoadHexFile(path, 0x00, image, end));
    EXPECT_EQ(end, 0xFFFFu);
    EXPECT_EQ(FirstDifference(*image, Expected(0x00, placed)), -1);
}

TEST_F(LoadHexFileTest, AFileThatCannotBeOpenedHandsNoBufferOver) {
    for (const std::string& path : {dir.File("missing.hex"), dir.Path(), std::string()}) {
        // Starts with a buffer so that an empty pointer afterwards proves the loader cleared it.
        // Starting from null would prove nothing.
        std::unique_ptr<FirmwareImage> image(new FirmwareImage);
        uint32_t end = UNTOUCHED;
        EXPECT_FALSE(LoadHexFile(path, 0x00, image, end)) << path;
        EXPECT_FALSE(image) << path;
        EXPECT_EQ(end, UNTOUCHED) << path;
    }
}

TEST_F(LoadHexFileTest, ReadsOnlyRegularFilesAndSaysWhyNot) {
    const std::string fifo = dir.File("fifo.hex");
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
    // loader that opened it in the plain way would hang this test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir.Write("huge.hex", "");
    // Stretches the empty file to one byte over the limit without writing the data. The cast makes
    // the sum a signed 64-bit one.
    ASSERT_EQ(truncate(huge.c_str(), int64_t(HEX_FILE_MAX_BYTES) + 1), 0);
    // Exactly as large as the limit, which is still allowed. The blanks after the end-of-file
    // record form a line that is no record, so the load succeeds.
    const std::string limit = dir.Write("limit.hex", EOF_LINE + std::string(HEX_FILE_MAX_BYTES - EOF_LINE.size(), ' '));
    struct Case {
        std::string path;
        bool ok;
        // The limit is written out as a number in one of these texts, so a new HEX_FILE_MAX_BYTES
        // needs a change there as well.
        std::string said;
    } cases[] = {
        {fifo, false, "cannot read: not a regular file (a FIFO)"},
        {"/dev/zero", false, "cannot read: not a regular file (a character device)"},
        {"/dev/null", false, "cannot read: not a regular file (a character device)"},
        {dir.Path(), false, "cannot read: not a regular file (a folder)"},
        {dir.File("missing.hex"), false, "cannot read: No such file or directory"},
        {huge, false, "cannot read: larger than 33554432 bytes"},
        {limit, true, ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<FirmwareImage> image(new FirmwareImage);
        uint32_t end = UNTOUCHED;
        HexLoadResult result;
        EXPECT_EQ(LoadHexFile(c.path, 0x00, image, end, result), c.ok) << c.path;
        EXPECT_EQ(DescribeHexLoadResult(result), c.said) << c.path;
        // The pointer starts out set in each round, so for a refused path this checks that it was
        // cleared, not just left alone.
        EXPECT_EQ(static_cast<bool>(image), c.ok) << c.path;
    }
}

// A download or copy stopped part-way: every record read is whole, the end-of-file record is missing.
TEST_F(LoadHexFileTest, AFileCutShortFailsAtItsEndAndHandsTheBufferOver) {
    std::string text;
    for (uint16_t address = 0; address < 0x100; address += 16) text += DataRecord(address, k16) + "\n";
    const std::string whole = dir.Write("whole.hex", text + EOF_LINE);
    const std::string cut = dir.Write("cut.hex", text);
    std::unique_ptr<FirmwareImage> image;
    uint32_t end = UNTOUCHED;
    HexLoadResult result;
    ASSERT_TRUE(LoadHexFile(whole, 0x00, image, end, result));
    EXPECT_EQ(end, 0xFFu);
    // The first load wrote 0xFF here. Without the reset, the check after the failing load could
    // not tell whether end was left alone.
    end = UNTOUCHED;
    // Image and result still hold the outcome of the good load, so the failing one has to replace
    // both.
    EXPECT_FALSE(LoadHexFile(cut, 0x00, image, end, result));
    EXPECT_EQ(end, UNTOUCHED);
    EXPECT_EQ(result.failure, HexLoadResult::Failure::CutShort);
    EXPECT_EQ(DescribeHexLoadResult(result), "line 16: no end-of-file record: the file is cut short");
    ASSERT_TRUE(image);
    // Address 0xFF is the last byte of the record at 0xF0, so its value is the last of k16. The
    // final record before the cut was stored.
    EXPECT_EQ(image->bytes[0xFF], 0x1F);
    std::unique_ptr<FirmwareImage> classified;
    // The caller one level up must turn the cut file into a read failure, even though the HEX
    // loader hands over a filled buffer.
    EXPECT_EQ(LoadFirmwareImage(cut, classified, end), IMAGE_READ_FAILED);
}

TEST_F(LoadHexFileTest, AChecksumFailureHandsThePartlyFilledBufferOver) {
    // The second record has a checksum that is 0x10 too high. The third is good, but stands after
    // the failure.
    const std::string path = dir.Write(
        "bad.hex", Lines({DataRecord(0x0000, k1234), DataRecord(0x0100, k16, 0x10), DataRecord(0x0200, k16)}));
    std::unique_ptr<FirmwareImage> image;
    uint32_t end = UNTOUCHED;
    EXPECT_FALSE(LoadHexFile(path, 0xFF, image, end));
    ASSERT_TRUE(image);
    EXPECT_EQ(end, UNTOUCHED);
    // The bad record's bytes are expected at 0x0100, while 0x0200 must still hold the fill. That
    // shows the load stopped at the checksum and did not run on to the end, where the missing
    // end-of-file record would have failed it as well.
    EXPECT_EQ(FirstDifference(*image, Expected(0xFF, {{0x0000, k1234}, {0x0100, k16}})), -1);
}

}  // namespace
}  // namespace kestrove
