// SPDX-License-Identifier: MIT
// A second opinion on the HEX loader: files written by srec_cat must load into exactly the image that
// srec_cat's own conversion to binary gives with the same fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "tests/support/temp_dir.h"

namespace kestrove {
namespace {

// The shell's exit status is 0 when it can resolve the name. Without the tool the tests are
// skipped and do not fail.
bool HaveSrecCat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }

// Error output joins standard output, so the tool's own message appears in the test log beside the
// failed assertion.
bool RunCommand(const std::string& command) { return std::system((command + " 2>&1").c_str()) == 0; }

struct Layout {
    unsigned recordLength;
    unsigned addressLength;      // 2: no extended records, 3: segment records, 4: linear records
    const char* extendedRecord;  // a line start the file must hold, or nullptr for none of either kind
};

// GoogleTest finds this function through the namespace of Layout, so the two must stay together.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.recordLength << "-byte records, address length " << layout.addressLength;
}

class SrecCatTest : public ::testing::TestWithParam<Layout> {};

// Random bytes are cropped and written as HEX by srec_cat, then that one file is turned into an
// image twice, by LoadHexFile and by srec_cat, and the two are compared byte by byte.
TEST_P(SrecCatTest, LoadsScatteredDataAsSrecCatConvertsIt) {
    if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat is not installed";
    const Layout layout = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.Ok());

    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The standard fixes the output of mt19937 for a given seed, so a failure can be repeated.
        // Each layout and seed gets its own data, for example 1000 + 16 + 2 = 1018.
        std::mt19937 random(seed * 1000 + layout.recordLength + layout.addressLength);
        // Segment files also get data above 0xFFFF (segment 0x1000), which both sides leave out of the image.
        const bool above = layout.addressLength == 3;
        std::string full(above ? 2 * FIRMWARE_IMAGE_SIZE : FIRMWARE_IMAGE_SIZE, '\0');
        for (auto& c : full) c = static_cast<char>(random());
        dir.Write("full.bin", full);

        // Scattered ranges over the 64 KiB, with both ends of the address space among them.
        std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0x0000, 0x0123}, {0xFF00 + seed * 7, 0x10000}};
        for (int i = 0; i < 24; ++i) {
            // A start can be as high as 0xFEFF and a length up to 2500, so the end is clamped to
            // keep these ranges inside 64 KiB. Ranges may overlap.
            const uint32_t start = random() % 0xFF00;
            ranges.push_back({start, std::min<uint32_t>(start + 1 + random() % 2500, 0x10000)});
        }
        if (above) {
            // Crosses the boundary, with 8 bytes that belong to the image and 24 that do not.
            ranges.push_back({0xFFF8, 0x10018});
            ranges.push_back({0x10100, 0x10200 + seed});
            ranges.push_back({0x1F000, 0x20000});
        }
        std::string crop;
        uint32_t highest = 0;
        for (const auto& [from, to] : ranges) {
            crop += " " + std::to_string(from) + " " + std::to_string(to);
            // The upper bound of a range is exclusive, hence the - 1, and it is clamped first
            // because data above 0xFFFF must not move the end address. One range always ends at
            // 0x10000, so the result is 0xFFFF in every run.
            highest = std::max(highest, std::min<uint32_t>(to, 0x10000) - 1);
        }

        const std::string hex = dir.File("in.hex");
        ASSERT_TRUE(RunCommand("srec_cat " + dir.File("full.bin") + " -binary -crop" + crop + " -o " + hex +
                               " -intel -Output_Block_Size " + std::to_string(layout.recordLength) +
                               " -address-length=" + std::to_string(layout.addressLength)));
        const std::string text = TempDir::Read(hex);
        char lengthField[4];
        // Four chars hold the colon, two hex digits and the terminator: 16 gives ":10" and 32
        // gives ":20".
        std::snprintf(lengthField, sizeof lengthField, ":%02X", layout.recordLength);
        ASSERT_NE(text.find(lengthField), std::string::npos) << "records of the asked length";
        // Confirms that the file has the form the layout is meant to test. Otherwise the
        // comparison could pass without extended records ever being loaded.
        if (layout.extendedRecord) {
            ASSERT_NE(text.find(layout.extendedRecord), std::string::npos);
        } else {
            ASSERT_EQ(text.find(":02000002"), std::string::npos);
            ASSERT_EQ(text.find(":02000004"), std::string::npos);
        }

        for (const char* fill : {"0x00", "0xFF"}) {
            const std::string bin = dir.File("out.bin");
            // The crop comes before the fill, so data above 0xFFFF is gone and the gaps are then
            // filled up to exactly 64 KiB.
            ASSERT_TRUE(RunCommand("srec_cat " + hex + " -intel -crop 0x0000 0x10000 -fill " + fill +
                                   " 0x0000 0x10000 -o " + bin + " -binary"));
            const std::string theirs = TempDir::Read(bin);
            // Must hold before std::mismatch below, which is bounded by the end of our image only
            // and would read past a shorter file.
            ASSERT_EQ(theirs.size(), FIRMWARE_IMAGE_SIZE);

            std::unique_ptr<FirmwareImage> image;
            uint32_t end = 0;
            ASSERT_TRUE(LoadHexFile(hex, static_cast<uint8_t>(std::strtoul(fill, nullptr, 16)), image, end)) << fill;
            EXPECT_EQ(end, highest) << fill;
            const std::string ours(image->bytes.begin(), image->bytes.end());
            const auto difference = std::mismatch(ours.begin(), ours.end(), theirs.begin());
            EXPECT_TRUE(difference.first == ours.end())
                << "fill " << fill << ": first difference at 0x" << std::hex << (difference.first - ours.begin());
        }
    }
}

// The segment layouts name the whole record, checksum included: 02 + 02 + 10 is 0x14 in hex, and
// 0x100 - 0x14 is 0xEC.
INSTANTIATE_TEST_SUITE_P(Layouts, SrecCatTest,
                         ::testing::Values(Layout{16, 2, nullptr}, Layout{32, 2, nullptr}, Layout{16, 4, ":02000004"},
                                           Layout{32, 4, ":02000004"}, Layout{16, 3, ":020000021000EC"},
                                           Layout{32, 3, ":020000021000EC"}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so both numbers go in, as in length16_address2.
                             return "length" + std::to_string(info.param.recordLength) + "_address" +
                                    std::to_string(info.param.addressLength);
                         });

}  // namespace
}  // namespace kestrove
