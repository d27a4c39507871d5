// SPDX-License-Identifier: MIT
// The report-descriptor parser: lengths of real devices' collections, hand-made descriptors for the
// rules the real ones do not exercise, and malformed input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hid/report_descriptor.h"

namespace kestrove::hidraw {
namespace {

using Bytes = std::vector<uint8_t>;

// The path ends in a slash, so callers append a bare file name. KESTROVE_SOURCE_DIR has to come
// from the build as a string literal.
std::string DescriptorDir() { return std::string(KESTROVE_SOURCE_DIR) + "/tests/data/hid-descriptors/"; }

// A file that cannot be opened gives an empty vector and no error, so a caller that needs the data
// has to notice that itself.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators hand over every byte unchanged. Formatted extraction would skip
    // whitespace, and 0x09, the prefix of a one-byte Usage item, is a tab.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses from a heap block of exactly the descriptor's size, so a read past the end is caught by the
// sanitizer build.
DescriptorParse Parse(const Bytes& bytes) {
    // An empty descriptor still gets a block of one byte, while the length handed to the parser
    // stays 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    // The block is freed on return, so the result must own its data. The tests read collections
    // and ids from it long afterwards.
    return ParseReportDescriptor(exact.get(), bytes.size());
}

// Joins items in the order given. Helper calls and raw byte lists can be mixed, because a braced
// list such as {0xFE, 0x02} converts to Bytes; a list of one value, such as {0xFC}, is one byte
// and not a size.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- Real devices ----------------------------------------------------------------------------------

struct ExpectedRow {
    // The name is relative to DescriptorDir(). Several rows may name the same file, one for each
    // collection they check.
    std::string file;
    unsigned usagePage, usage, input, output, feature;
};

// Reads the table into rows. A missing table gives no rows rather than an error, which is why the
// caller checks the number of rows before it loops over them.
std::vector<ExpectedRow> ExpectedRows() {
    std::ifstream in(DescriptorDir() + "expected.tsv");
    std::vector<ExpectedRow> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        // A blank line would leave the page text empty, and std::stoul throws on text without
        // digits.
        if (line.empty()) continue;
        std::istringstream fields(line);
        ExpectedRow row;
        std::string page, usage;
        // Fields are split at any whitespace, so a file name must not contain spaces. The three
        // lengths are read as decimal, while page and usage are kept as text because they are
        // hexadecimal.
        fields >> row.file >> page >> usage >> row.input >> row.output >> row.feature;
        row.usagePage = static_cast<unsigned>(std::stoul(page, nullptr, 16));
        row.usage = static_cast<unsigned>(std::stoul(usage, nullptr, 16));
        rows.push_back(row);
    }
    return rows;
}

TEST(DescriptorRealDevices, EveryRowOfTheExpectedTableMatches) {
    const auto rows = ExpectedRows();
    // Without this check a missing table would let the test pass with nothing compared. A row
    // added to the table or taken out of it needs this number changed too.
    ASSERT_EQ(rows.size(), 8u) << "expected.tsv not found or changed in " << DescriptorDir();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file + " " + std::to_string(row.usagePage) + ":" + std::to_string(row.usage));
        const Bytes bytes = ReadFile(DescriptorDir() + row.file);
        // Separates a missing data file from a parser failure, since an empty descriptor fails to
        // parse as well.
        ASSERT_FALSE(bytes.empty());
        const DescriptorParse parse = Parse(bytes);
        ASSERT_TRUE(parse.Ok()) << DescribeDescriptorError(parse.error) << " at " << parse.errorOffset;
        // The first collection with the row's usage (the table's own convention).
        const HidCollectionInfo* found = nullptr;
        // Two collections may have the same page and usage, as 000C:0001 does in 046D_B010.bin.
        // The search stops at the first, so the later one needs the separate check in the next
        // test.
        for (const auto& c : parse.collections)
            if (c.usagePage == row.usagePage && c.usage == row.usage) {
                found = &c;
                break;
            }
        ASSERT_NE(found, nullptr);
        // The lengths include the report id byte, also for devices that do not number their
        // reports.
        EXPECT_EQ(found->inputReportByteLength, row.input);
        EXPECT_EQ(found->outputReportByteLength, row.output);
        EXPECT_EQ(found->featureReportByteLength, row.feature);
    }
}

// Compares collections by position, so a parser that found the right ones in another order would
// fail here. Id 0 in a list stands for a report without an id, and an empty list means the
// collection has no report of that kind.
TEST(DescriptorRealDevices, CollectionsAndReportIdsInDescriptorOrder) {
    struct Collection {
        uint16_t page, usage;
        std::vector<uint8_t> input, output, feature;
    };
    // The rows are filled by position: file, whether reports are numbered, then the collections
    // with page, usage, and the input, output and feature ids.
    struct Case {
        const char* file;
        bool numbered;
        std::vector<Collection> collections;
    } cases[] = {
        {"046A_0011.bin", false, {{0x0001, 0x0006, {0}, {0}, {}}}},
        {"046D_B010.bin",
         true,
         {{0x0001, 0x0002, {2}, {}, {}},
          {0x000C, 0x0001, {3}, {}, {}},
          {0xFF00, 0x0001, {0x10}, {0x10}, {}},
          {0xFF00, 0x0002, {0x11}, {0x11}, {}},
          {0x0001, 0x0006, {4}, {4}, {}},
          {0x000C, 0x0001, {5}, {}, {}}}},
        {"046D_C283.bin", false, {{0x0001, 0x0004, {0}, {0}, {}}}},
        {"17CC_1130.bin",
         true,
         {{0xFF01, 0x0000, {1, 2}, {0x80, 0x81}, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8, 0xD9, 0xF1, 0xF3}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const DescriptorParse parse = Parse(ReadFile(DescriptorDir() + c.file));
        ASSERT_TRUE(parse.Ok());
        EXPECT_EQ(parse.numberedReports, c.numbered);
        // This has to stop the test on a mismatch, because the loop below indexes both lists with
        // the same counter.
        ASSERT_EQ(parse.collections.size(), c.collections.size());
        for (size_t i = 0; i < c.collections.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(parse.collections[i].usagePage, c.collections[i].page);
            EXPECT_EQ(parse.collections[i].usage, c.collections[i].usage);
            EXPECT_EQ(parse.collections[i].inputReportIds, c.collections[i].input);
            EXPECT_EQ(parse.collections[i].outputReportIds, c.collections[i].output);
            EXPECT_EQ(parse.collections[i].featureReportIds, c.collections[i].feature);
        }
    }
    // The last collection of the six shares its usage with the second; its own lengths.
    const DescriptorParse b010 = Parse(ReadFile(DescriptorDir() + "046D_B010.bin"));
    ASSERT_EQ(b010.collections.size(), 6u);
    // One id byte and one byte of data. The table test cannot see this collection, because its
    // search by usage ends at the second one.
    EXPECT_EQ(b010.collections[5].inputReportByteLength, 2);
    EXPECT_EQ(b010.collections[5].ReportIds(), (std::vector<uint8_t>{5}));
    // Id 0x10 is both an input and an output report of this collection, and the combined list
    // names it once.
    EXPECT_EQ(b010.collections[2].ReportIds(), (std::vector<uint8_t>{0x10}));
}

TEST(DescriptorRealDevices, EveryCutShortDescriptorFailsOrParsesWithinBounds) {
    // Every proper prefix of a real descriptor: either a clean failure or a result; never a read past
    // the end (sanitizer build) and never a collection the whole descriptor does not have.
    for (const char* file : {"046A_0011.bin", "046D_B010.bin", "046D_C283.bin", "17CC_1130.bin"}) {
        const Bytes bytes = ReadFile(DescriptorDir() + file);
        // The count from the complete descriptor is the upper limit for each prefix, since cutting
        // bytes off the end can only remove collections.
        const size_t whole = Parse(bytes).collections.size();
        // Starts with the empty descriptor and stops one byte short of the whole, so cuts fall
        // between items as well as inside them.
        for (size_t n = 0; n < bytes.size(); ++n) {
            const DescriptorParse parse = Parse(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)));
            // A cut right after the End Collection of a top-level collection leaves a complete,
            // shorter descriptor. For 046D_B010.bin that can give the first few of its six
            // collections.
            if (parse.Ok()) {
                EXPECT_LE(parse.collections.size(), whole) << file << " cut at " << n;
            } else {
                EXPECT_TRUE(parse.collections.empty());
                // Equality is allowed: an error that shows only when the data runs out is reported
                // at the length itself, as with n = 0, where the offset is 0.
                EXPECT_LE(parse.errorOffset, n);
            }
        }
    }
}

// ---- Hand-made descriptors -------------------------------------------------------------------------

// Short items, as a descriptor spells them.
Bytes UsagePage(uint8_t page) { return {0x05, page}; }
// The low two bits of an item's first byte give its data size: 0, 1 or 2 bytes, and 3 means 4
// bytes. Data is little-endian, so page 0xFF00 becomes 06 00 FF.
Bytes UsagePage16(uint16_t page) { return {0x06, uint8_t(page), uint8_t(page >> 8)}; }
Bytes Usage(uint8_t usage) { return {0x09, usage}; }
// The upper 16 bits hold the page and the lower 16 the usage. 0x000C0001 is spelled 0B 01 00 0C 00
// and means usage 1 on page 0x0C, whatever Usage Page is in force.
Bytes Usage32(uint32_t usage) {
    return {0x0B, uint8_t(usage), uint8_t(usage >> 8), uint8_t(usage >> 16), uint8_t(usage >> 24)};
}
Bytes UsageMinimum(uint8_t usage) { return {0x19, usage}; }
// Collection type 1 opens the top-level collections that the parser reports.
Bytes Application() { return {0xA1, 0x01}; }
// Type 0 is used here for nesting only: its items count towards the application collection around
// it, and it needs an End() of its own.
Bytes Physical() { return {0xA1, 0x00}; }
Bytes End() { return {0xC0}; }
Bytes ReportId(uint8_t id) { return {0x85, id}; }
Bytes ReportSize(uint8_t bits) { return {0x75, bits}; }
Bytes ReportCount(uint8_t count) { return {0x95, count}; }
// Needed for counts above 255, which the one-byte form cannot hold. The tests at the limit of the
// report length depend on it.
Bytes ReportCount16(uint16_t count) { return {0x96, uint8_t(count), uint8_t(count >> 8)}; }
// Bit 0 of the flags marks constant data, so the default 0x02 is a data field while 0x01 and 0x03
// are padding. Padding still takes up room in the report.
Bytes Input(uint8_t flags = 0x02) { return {0x81, flags}; }
Bytes Output(uint8_t flags = 0x02) { return {0x91, flags}; }
Bytes Feature(uint8_t flags = 0x02) { return {0xB1, flags}; }
Bytes Push() { return {0xA4}; }
Bytes Pop() { return {0xB4}; }
// Takes the size in bits first, then the count: Bits(1, 9) is nine one-bit fields. It always
// spells four bytes, which the offsets of the malformed cases count on.
Bytes Bits(uint8_t size, uint8_t count) { return Concat({ReportSize(size), ReportCount(count)}); }

// One descriptor with the result it must give. The rows are written by position, so the order of
// the fields here is part of the table.
struct HandMade {
    const char* name;
    Bytes descriptor;
    // Expected per collection: page, usage, input, output, feature, all report ids.
    struct Collection {
        // A length of 0 means there is no report of that kind. It differs from 1, which is a
        // report with an id byte and no data.
        uint16_t page, usage, input, output, feature;
        std::vector<uint8_t> ids;
    };
    std::vector<Collection> collections;
};

// The expected lengths follow one rule. The bits of all items with the same kind and id are added
// up, rounded up to bytes, and one id byte is added; the collection gets the largest result per
// kind. Three 1-bit inputs give 1 + 1 = 2, and nine 1-bit outputs give 2 + 1 = 3.
TEST(DescriptorHandMade, LengthsUsagesAndIds) {
    // In the nested case, id 7 collects 240 + 4 + 4 = 248 bits, or 31 bytes, and 32 with its id;
    // id 8 reaches only 3. In the Push case, id 2 has 10 items of 16 bits, 20 bytes and 21 with
    // the id, while Pop brings back 4 items of 8 bits under id 1, which make 5. The 65534-byte
    // report gives 65535 with its id, the highest value a 16-bit length can hold.
    const HandMade cases[] = {
        {"bits not a whole number of bytes are rounded up",
         Concat({UsagePage(1), Usage(2), Application(), Bits(1, 3), Input(), Bits(1, 9), Output(), End()}),
         {{1, 2, 2, 3, 0, {0}}}},
        {"no report ids: the id byte is still counted",
         Concat({UsagePage(1), Usage(6), Application(), Bits(8, 8), Input(), End()}),
         {{1, 6, 9, 0, 0, {0}}}},
        {"constant items count",
         Concat({UsagePage(1), Usage(6), Application(), Bits(8, 1), Input(0x01), Bits(8, 2), Input(0x03), End()}),
         {{1, 6, 4, 0, 0, {0}}}},
        {"largest report over several ids",
         Concat({UsagePage16(0xFF00), Usage(1), Application(), ReportId(1), Bits(8, 4), Input(), ReportId(2),
                 Bits(8, 10), Input(), ReportId(3), Bits(8, 2), Output(), End()}),
         {{0xFF00, 1, 11, 3, 0, {1, 2, 3}}}},
        {"items of one id add up across nested collections and other ids between",
         Concat({UsagePage(1), Usage(2), Application(), ReportId(7), Bits(8, 30), Input(), Physical(), ReportId(8),
                 Bits(8, 2), Input(), ReportId(7), Bits(4, 1), Input(), End(), Bits(4, 1), Input(), End()}),
         {{1, 2, 32, 0, 0, {7, 8}}}},
        {"Push and Pop restore size, count and report id",
         Concat({UsagePage(1), Usage(2), Application(), ReportId(1), Bits(8, 4), Push(), ReportId(2), Bits(16, 10),
                 Input(), Pop(), Input(), End()}),
         {{1, 2, 21, 0, 0, {1, 2}}}},
        {"Pop restores the usage page too",
         Concat({UsagePage(1), Push(), UsagePage(0x0C), Pop(), Usage(5), Application(), End()}),
         {{1, 5, 0, 0, 0, {}}}},
        {"a 32-bit usage carries its own page",
         Concat({UsagePage(1), Usage32(0x000C0001), Application(), Bits(8, 1), Input(), End()}),
         {{0x0C, 1, 2, 0, 0, {0}}}},
        {"a 32-bit usage with a 16-bit page high",
         Concat({Usage32(0xFF420003), Application(), End()}),
         {{0xFF42, 3, 0, 0, 0, {}}}},
        {"a short usage takes the page in force at the collection item",
         Concat({Usage(2), UsagePage(0x0C), Application(), End()}),
         {{0x0C, 2, 0, 0, 0, {}}}},
        {"the first usage names the collection",
         Concat({UsagePage(1), Usage(2), Usage(3), Application(), End()}),
         {{1, 2, 0, 0, 0, {}}}},
        {"Usage Minimum names a collection without Usage",
         Concat({UsagePage(1), UsageMinimum(4), Application(), End()}),
         {{1, 4, 0, 0, 0, {}}}},
        {"usages do not outlive their main item",
         Concat({UsagePage(1), Usage(2), Application(), Usage(9), Bits(8, 1), Input(), End(), Application(), End()}),
         {{1, 2, 2, 0, 0, {0}}, {1, 0, 0, 0, 0, {}}}},
        {"long items are skipped, inside and outside collections",
         Concat({{0xFE, 0x00, 0x10},
                 UsagePage(1),
                 Usage(2),
                 Application(),
                 {0xFE, 0x03, 0xF0, 0x81, 0x02, 0xC0},
                 Bits(8, 3),
                 Input(),
                 End(),
                 {0xFE, 0x01, 0x20, 0xA1}}),
         {{1, 2, 4, 0, 0, {0}}}},
        {"reserved short items and delimiters are ignored",
         Concat({UsagePage(1),
                 {0xA9, 0x01},
                 Usage(2),
                 {0xA9, 0x00},
                 {0x0D, 0x81},
                 {0xFC},
                 Application(),
                 {0xF1, 0x02},
                 Bits(8, 1),
                 Input(),
                 End()}),
         {{1, 2, 2, 0, 0, {0}}}},
        {"a report id used by two top-level collections counts separately in each",
         Concat({UsagePage(1), Usage(2), Application(), ReportId(1), Bits(8, 8), Input(), End(), UsagePage(1), Usage(6),
                 Application(), ReportId(1), Bits(8, 2), Input(), Bits(8, 1), Output(), End()}),
         {{1, 2, 9, 0, 0, {1}}, {1, 6, 3, 2, 0, {1}}}},
        {"feature reports only",
         Concat({UsagePage16(0xFF00), Usage(1), Application(), ReportId(0xF1), Bits(8, 32), Feature(), End()}),
         {{0xFF00, 1, 0, 0, 33, {0xF1}}}},
        {"main items outside every collection belong to none",
         Concat({Bits(8, 20), Input(), UsagePage(1), Usage(2), Application(), Bits(8, 1), Input(), End(), Output()}),
         {{1, 2, 2, 0, 0, {0}}}},
        {"the 42-byte command collection",
         Concat({UsagePage16(0xFF00), Usage(1), Application(), ReportId(0xB1), Bits(8, 41), Input(), ReportId(0xB2),
                 Bits(8, 41), Output(), End()}),
         {{0xFF00, 1, 42, 42, 0, {0xB1, 0xB2}}}},
        {"a report of 65534 bytes is the longest there can be",
         Concat({UsagePage(1), Usage(1), Application(), ReportSize(8), ReportCount16(65534), Input(), End()}),
         {{1, 1, 65535, 0, 0, {0}}}},
        {"4-byte report size and count",
         Concat({UsagePage(1), Usage(1), Application(), {0x77, 0x10, 0, 0, 0}, {0x97, 0x03, 0, 0, 0}, Input(), End()}),
         {{1, 1, 7, 0, 0, {0}}}},
        {"a zero-size item still makes a report",
         Concat({UsagePage(1), Usage(1), Application(), ReportId(4), Bits(0, 5), Input(), End()}),
         {{1, 1, 1, 0, 0, {4}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DescriptorParse parse = Parse(c.descriptor);
        ASSERT_TRUE(parse.Ok()) << DescribeDescriptorError(parse.error) << " at " << parse.errorOffset;
        // Stops this test before the loop could index past the shorter of the two lists.
        ASSERT_EQ(parse.collections.size(), c.collections.size());
        for (size_t i = 0; i < c.collections.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& got = parse.collections[i];
            const auto& want = c.collections[i];
            EXPECT_EQ(got.usagePage, want.page);
            EXPECT_EQ(got.usage, want.usage);
            EXPECT_EQ(got.inputReportByteLength, want.input);
            EXPECT_EQ(got.outputReportByteLength, want.output);
            EXPECT_EQ(got.featureReportByteLength, want.feature);
            // The ids of all three kinds together, ascending and without repeats: input and output
            // reports that share id 1 give a single 1.
            EXPECT_EQ(got.ReportIds(), want.ids);
        }
    }
}

// The ids appear in the descriptor as 4, 9, 2, with 4 used for input and output. The lists per
// kind stay separate, and ReportIds() merges them into 2, 4, 9.
TEST(DescriptorHandMade, ReportIdsPerKindAndNumbering) {
    const DescriptorParse numbered =
        Parse(Concat({UsagePage(1), Usage(6), Application(), ReportId(4), Bits(8, 8), Input(), Bits(1, 5), Output(),
                      ReportId(9), Bits(8, 1), Input(), ReportId(2), Bits(8, 3), Feature(), End()}));
    ASSERT_TRUE(numbered.Ok());
    // The flag belongs to the whole descriptor, not to one collection.
    EXPECT_TRUE(numbered.numberedReports);
    EXPECT_EQ(numbered.collections[0].inputReportIds, (std::vector<uint8_t>{4, 9}));
    EXPECT_EQ(numbered.collections[0].outputReportIds, (std::vector<uint8_t>{4}));
    EXPECT_EQ(numbered.collections[0].featureReportIds, (std::vector<uint8_t>{2}));
    EXPECT_EQ(numbered.collections[0].ReportIds(), (std::vector<uint8_t>{2, 4, 9}));

    const DescriptorParse plain = Parse(Concat({UsagePage(1), Usage(6), Application(), Bits(8, 8), Input(), End()}));
    ASSERT_TRUE(plain.Ok());
    EXPECT_FALSE(plain.numberedReports);
    // Id 0 cannot clash with a declared one, because a Report ID item with value 0 is rejected as
    // malformed.
    EXPECT_EQ(plain.collections[0].inputReportIds, (std::vector<uint8_t>{0}));
}

// ---- Malformed descriptors -------------------------------------------------------------------------

TEST(DescriptorMalformed, FailsCleanlyWithTheRightError) {
    // Six bytes, so whatever a case adds starts at offset 6. An error in an item is reported at
    // the item's first byte: a second End Collection after this start stands at 7.
    const Bytes tlcStart = Concat({UsagePage(1), Usage(2), Application()});
    // In the case with the largest size and count, the product is (2^32 - 1) squared. In 32-bit
    // arithmetic it would wrap to 1 bit and look like a tiny valid report, so the parser has to
    // detect the excess before it narrows anything.
    struct Case {
        const char* name;
        Bytes descriptor;
        DescriptorError error;
        // Errors found only at the end of the data give the descriptor's length. The collection
        // left open has 6 + 4 + 2 = 12 bytes, hence 12. For two outputs of 40000 bytes, the second
        // one is at fault, at 6 + 2 + 3 + 2 = 13.
        size_t offset;
    } cases[] = {
        {"empty", {}, DescriptorError::NoCollection, 0},
        {"globals only", Concat({UsagePage(1), Bits(8, 1)}), DescriptorError::NoCollection, 4 + 2},
        {"1-byte item cut", {0x05}, DescriptorError::Truncated, 0},
        {"2-byte item cut", {0x06, 0x01}, DescriptorError::Truncated, 0},
        {"4-byte item cut", Concat({tlcStart, {0x97, 1, 2, 3}}), DescriptorError::Truncated, 6},
        {"long item without its size", Concat({tlcStart, {0xFE}}), DescriptorError::Truncated, 6},
        {"long item without its tag", Concat({tlcStart, {0xFE, 0x02}}), DescriptorError::Truncated, 6},
        {"long item data cut", Concat({tlcStart, {0xFE, 0x05, 0x10, 1, 2}}), DescriptorError::Truncated, 6},
        {"long item claiming 255 bytes", Concat({tlcStart, {0xFE, 0xFF, 0x10}, End()}), DescriptorError::Truncated, 6},
        {"End Collection without a collection", {0xC0}, DescriptorError::UnbalancedCollection, 0},
        {"one End Collection too many", Concat({tlcStart, End(), End()}), DescriptorError::UnbalancedCollection, 7},
        {"collection left open", Concat({tlcStart, Bits(8, 1), Input()}), DescriptorError::UnbalancedCollection, 12},
        {"nested collection left open", Concat({tlcStart, Physical(), End()}), DescriptorError::UnbalancedCollection,
         9},
        {"Pop without Push", Concat({tlcStart, Pop(), End()}), DescriptorError::PopWithoutPush, 6},
        {"more Pops than Pushes", Concat({Push(), Pop(), Pop(), tlcStart, End()}), DescriptorError::PopWithoutPush, 2},
        {"report id 0", Concat({tlcStart, ReportId(0), End()}), DescriptorError::InvalidReportId, 6},
        {"report id above 255", Concat({tlcStart, {0x86, 0x00, 0x01}, End()}), DescriptorError::InvalidReportId, 6},
        {"report size and count at their largest",
         Concat({tlcStart, {0x77, 0xFF, 0xFF, 0xFF, 0xFF}, {0x97, 0xFF, 0xFF, 0xFF, 0xFF}, Input(), End()}),
         DescriptorError::ReportTooLong, 16},
        {"one byte past the longest report", Concat({tlcStart, ReportSize(8), ReportCount16(65535), Input(), End()}),
         DescriptorError::ReportTooLong, 11},
        {"items that only together pass the longest report",
         Concat({tlcStart, ReportSize(8), ReportCount16(40000), Output(), Output(), End()}),
         DescriptorError::ReportTooLong, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DescriptorParse parse = Parse(c.descriptor);
        EXPECT_FALSE(parse.Ok());
        EXPECT_EQ(parse.error, c.error) << DescribeDescriptorError(parse.error);
        EXPECT_EQ(parse.errorOffset, c.offset);
        // A failure discards collections that were already complete. The case with one End
        // Collection too many closes a valid collection first and must still return none.
        EXPECT_TRUE(parse.collections.empty());
        // The two cases with a bad Report ID show that a rejected id does not mark the reports as
        // numbered.
        EXPECT_FALSE(parse.numberedReports);
    }
}

TEST(DescriptorMalformed, ManyIdsAndPushesStayBounded) {
    // Every report id in one collection, and a long run of Pushes: plain data, no overflow.
    Bytes d = Concat({UsagePage(1), Usage(2), Application()});
    // Each id gets as many bytes as its own value, so all lengths differ and id 255 is the
    // longest. The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int id = 1; id <= 255; ++id) d = Concat({d, ReportId(uint8_t(id)), Bits(8, uint8_t(id)), Input()});
    // These Pushes are never matched by a Pop. That is not an error, so the parser must hold 2000
    // saved states and still finish normally.
    for (int i = 0; i < 2000; ++i) d.push_back(0xA4);
    // Id 7 comes back after the Pushes and grows from 7 to 8 bytes. It must add to the existing
    // report, so the number of ids stays at 255 and the longest report is unchanged.
    d = Concat({d, ReportId(7), Bits(8, 1), Input(), End()});
    const DescriptorParse parse = Parse(d);
    ASSERT_TRUE(parse.Ok());
    EXPECT_EQ(parse.collections[0].inputReportIds.size(), 255u);
    EXPECT_EQ(parse.collections[0].inputReportByteLength, 256);  // id 255: 255 bytes + id
}

// The list is kept by hand, so a new DescriptorError value has to be added here to be covered.
// None is included because failure messages may print the text of any state.
TEST(DescriptorMalformed, ErrorsHaveTexts) {
    for (DescriptorError e : {DescriptorError::None, DescriptorError::Truncated, DescriptorError::UnbalancedCollection,
                              DescriptorError::PopWithoutPush, DescriptorError::InvalidReportId,
                              DescriptorError::ReportTooLong, DescriptorError::NoCollection})
        EXPECT_GT(std::string(DescribeDescriptorError(e)).size(), 3u);
}

}  // namespace
}  // namespace kestrove::hidraw
