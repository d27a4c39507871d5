// SPDX-License-Identifier: MIT
// The activity log of one whole upgrade, line for line, with ShowDetails on and off, against a list
// built here from the device's memory and the firmware file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/upgrade_session.h"

namespace kestrove {
namespace {

// Reads exactly 16 bytes, so the caller must supply that many, and gives 32 upper-case digits with
// no separators; 0x0A becomes "0A".
std::string Hex16(const uint8_t* bytes) {
    std::string text;
    char two[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text;
}

// The format must take exactly one unsigned value. Text beyond 63 characters is cut off by the
// buffer size.
std::string Printf(const char* format, unsigned value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Collects the expected lines in call order. One sequence of calls serves both settings, because
// Detail drops its text when details are off.
class Golden {
public:
    explicit Golden(bool details) : details_(details) {}
    void Line(const std::string& text) { lines_.push_back(text); }
    void Detail(const std::string& text) {
        if (details_) lines_.push_back(text);
    }
    // The two dump lines of one 32-byte block.
    void Dump(const char* prefix, uint32_t address, const uint8_t* block) {
        // Needs 32 readable bytes at block. Address 0x3000 with prefix "Write " gives one line
        // starting "Write 3000:" and one starting "Write 3010:", each followed by 16 bytes in hex.
        Detail(prefix + Printf("%04X:", address) + Hex16(block));
        Detail(prefix + Printf("%04X:", address + 0x10) + Hex16(block + 16));
    }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    bool details_;
    std::vector<std::string> lines_;
};

// Type 1, running firmware with its SS at 0x1000: the new SS goes to 0x0000 and the new DS to 0x3000.
std::vector<std::string> Expected(bool details, const EmulatedRig& rig, const std::vector<uint8_t>& runningSs) {
    const BuiltFirmware& file = rig.file;
    Golden g(details);
    g.Line("Connecting to device");
    g.Line("Getting device name!");
    g.Line("Getting device name  - Successful!");
    g.Line("  > Product Name: Kestrove Remote");
    g.Line("Getting device version");
    g.Line("Getting device version  - Successful!");
    g.Line("  > Version: 100 B0000100");
    g.Line("Getting other information");
    // The trailing space is part of the expected text, since lines are compared exactly; the later
    // success line has none.
    g.Line("Getting other information  - Successful! ");
    g.Line("  > BD Address: 112233445566");
    g.Line("  > Battery: 78%");
    g.Detail("NVM Size: 0x10000");
    g.Detail(Printf("Bin file size need: 0x%04X", file.endAddress));
    g.Detail("Hex file DS location: 0x3000");
    g.Detail("Hex file VS location: 0x2000");
    g.Detail("-- Enter Fast Update Mode");
    g.Line("Getting other information");
    g.Detail("Getting dSS...");
    g.Detail("Getting dSS successful!");
    g.Detail("Get dDS...");
    g.Detail("----");
    for (uint32_t a = 0; a < 0x100; a += 32) g.Dump("", 0x1000 + a, runningSs.data() + a);
    g.Line("Getting other information - Successful!");
    g.Detail("----");
    g.Detail("DS location: 0x9000");
    g.Detail("VS location: 0x2000");
    g.Detail(Printf("DS address: 0x%04X", file.dsFieldOffset));
    g.Line("Downloading data to device...");
    // The offset is both the printed address and the index into the image, which works because the
    // new DS goes to the file's own DS location, 0x3000. The 0x6000 bytes make 768 blocks, or 1536
    // lines.
    for (uint32_t o = 0x3000; o < 0x9000; o += 32) g.Dump("Write ", o, file.image.data() + o);
    g.Line("Downloading data to device - Successful!");
    g.Line("Verifying data...");
    for (uint32_t o = 0x3000; o < 0x9000; o += 32) g.Dump("", o, file.image.data() + o);
    // The new SS head: the DS field and the device's address patched in, the first byte still erased.
    std::vector<uint8_t> head = SsHeadFor(file, 0x3000, rig.options.bdAddress);
    head[0] = 0xFF;
    // Both head blocks are written before either is read back, so the two write dumps come first.
    g.Dump("Write ", 0x0000, head.data());
    g.Dump("Write ", 0x0020, head.data() + 0x20);
    g.Dump("", 0x0000, head.data());
    g.Dump("", 0x0020, head.data() + 0x20);
    g.Line("Verifying data - Successful!");
    g.Line("Updating data...");
    g.Line("Updating data - Successful!");
    g.Line("Rebooting Device...");
    g.Line("Update Completed!");
    return g.Lines();
}

class UpgradeLines : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
};

TEST_P(UpgradeLines, MatchTheGoldenListLineForLine) {
    const bool details = GetParam();
    RigOptions options;
    // Expected has this layout's addresses written into it, so the two must change together.
    options.layout = RigLayout::Type1Ss1000(0x3000);
    UpgradeSession s(options, UpgradeTempPath(details ? "lines_details" : "lines"));
    // Taken before the run, so the expected dump shows the SS as it was before the upgrade touched
    // the memory.
    const std::vector<uint8_t> runningSs = s.rig.firmware->ReadMemory(0x1000, 0x100);
    // Set in both cases, so neither depends on a value left by an earlier test.
    ShowDetails = details ? 1 : 0;
    s.Run();

    const std::vector<std::string> expected = Expected(details, s.rig, runningSs);
    const std::vector<std::string> texts = s.window.Texts();
    // Equal sizes keep the indexing below within both lists.
    ASSERT_EQ(texts.size(), expected.size());
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], expected[i]) << "line " << i;
    const std::vector<std::string> lines = s.window.Lines();
    for (size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].size(), texts[i].size() + 11) << "no time: " << lines[i];
    // With details, the 21 plain lines gain 13 single detail lines, 16 for the running SS, 1536
    // written, 1536 verified and 8 for the head: 3130.
    EXPECT_EQ(texts.size(), details ? 3130u : 21u);
}

INSTANTIATE_TEST_SUITE_P(ShowDetails, UpgradeLines, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace kestrove
