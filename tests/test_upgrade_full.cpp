// SPDX-License-Identifier: MIT
// Whole upgrades against the emulated device, one per memory layout: what goes to the device, what the
// window shows, and that the device then boots the new firmware and reports it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "handlers/window_commands.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upgrade_session.h"

namespace kestrove {
namespace {

struct LayoutCase {
    RigLayout layout;
    uint32_t newSs;
    uint32_t newDs;
    uint32_t blocks;
    uint32_t range;               // progress range of steps 3 and 4
    std::vector<uint8_t> erases;  // area codes before the download, then the commit code
    // The requests after the new SS head was checked: "W<address>:<count>", "R<address>", "E<code>", "reset".
    std::vector<std::string> commit;
};

// Where the new SS boots first, its valid byte goes alone and is read back before the old SS is retired;
// where the running SS boots first, the head went out whole and the commit only retires the old SS (a
// type 0 retire is one byte, read back).
std::vector<LayoutCase> Layouts() {
    const std::vector<std::string> behindType0 = {"W0100:1", "W0000:1", "R0000", "reset"};
    const std::vector<std::string> aheadType0 = {"W0000:1", "R0000", "W0100:1", "reset"};
    const std::vector<std::string> behindType1 = {"E3", "reset"};
    const std::vector<std::string> aheadType1 = {"W0000:1", "R0000", "E4", "reset"};
    return {
        {RigLayout::Type0Ss0000(), 0x0100, 0x83C0, 986, 985, {}, behindType0},
        {RigLayout::Type0Ss0100(), 0x0000, 0x03C0, 986, 985, {}, aheadType0},
        // 32 KiB: image offsets 0x3C0..0x3EFF, up to 0x7EFF with the SS at 0x0000; the running DS at 0x43C0
        // untouched with the SS at 0x0100.
        {RigLayout::Type0Ss0000(0x8000), 0x0100, 0x43C0, 474, (0x4000 - 0x3C0 - 0x101) / 32, {}, behindType0},
        {RigLayout::Type0Ss0100(0x8000), 0x0000, 0x03C0, 474, (0x4000 - 0x3C0 - 0x101) / 32, {}, aheadType0},
        {RigLayout::Type1Ss0000(0x3000), 0x1000, 0x9000, 768, (0x8000 - 0x3000 - 0x101) / 32, {4, 2, 3}, behindType1},
        {RigLayout::Type1Ss0000(0x2000), 0x1000, 0x9000, 896, (0x8000 - 0x2000 - 0x101) / 32, {4, 2, 3}, behindType1},
        {RigLayout::Type1Ss1000(0x3000), 0x0000, 0x3000, 768, (0x8000 - 0x3000 - 0x101) / 32, {3, 1, 4}, aheadType1},
        // A 64 KiB flash that reports size class 1: the same places; only the progress range follows the class.
        {RigLayout::Type1Ss0000(0x3000).ReportingClass(1),
         0x1000,
         0x9000,
         768,
         (0x4000 - 0x3000 - 0x101) / 32,
         {4, 2, 3},
         behindType1},
    };
}

std::string Describe(const DeviceRequest& r) {
    char text[32];
    if (r.command == CMD_WRITE_BLOCK)
        std::snprintf(text, sizeof text, "W%04X:%u", r.address, static_cast<unsigned>(r.count));
    else if (r.command == CMD_READ_BLOCK)
        std::snprintf(text, sizeof text, "R%04X", r.address);
    else if (r.command == CMD_ERASE)
        std::snprintf(text, sizeof text, "E%u", static_cast<unsigned>(r.argument));
    else if (r.command == CMD_RESET)
        return "reset";
    else
        std::snprintf(text, sizeof text, "cmd%02X", static_cast<unsigned>(r.command));
    return text;
}

class FullUpgrade : public testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
};

std::vector<DeviceRequest> Commands(const std::vector<DeviceRequest>& all, uint8_t command) {
    std::vector<DeviceRequest> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [command](const DeviceRequest& r) { return r.command == command; });
    return out;
}

TEST_P(FullUpgrade, DeviceBootsTheNewFirmwareAndTheWindowShowsBothVersions) {
    const LayoutCase& c = GetParam();
    RigOptions options;
    options.layout = c.layout;
    UpgradeSession s(options, UpgradeTempPath("full_" + c.layout.Name()));
    s.Run();

    const std::vector<std::string> texts = s.window.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Update Completed!");
    EXPECT_EQ(s.window.statusText, "Update Completed!");
    const std::vector<std::string> lines = s.window.Lines();
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), texts[i].size() + 11) << "no time: " << lines[i];

    // The device was written where the layout says, and nowhere else.
    const std::vector<DeviceRequest> requests = s.Requests();
    std::vector<DeviceRequest> writes = Commands(requests, CMD_WRITE_BLOCK);
    ASSERT_GE(writes.size(), c.blocks + 2);
    for (uint32_t i = 0; i < c.blocks; ++i) {
        ASSERT_EQ(writes[i].address, c.newDs + 32 * i) << i;
        ASSERT_EQ(writes[i].count, 32) << i;
    }
    EXPECT_EQ(writes[c.blocks].address, c.newSs);
    EXPECT_EQ(writes[c.blocks + 1].address, c.newSs + 0x20);
    std::vector<uint8_t> erases;
    for (const DeviceRequest& r : Commands(requests, CMD_ERASE)) erases.push_back(r.argument);
    EXPECT_EQ(erases, c.erases);
    // The commit: everything after the check of the new SS head's second block.
    auto headChecked = std::find_if(requests.rbegin(), requests.rend(), [&](const DeviceRequest& r) {
        return r.command == CMD_READ_BLOCK && r.address == c.newSs + 0x20;
    });
    ASSERT_NE(headChecked, requests.rend());
    std::vector<std::string> commit;
    for (auto it = headChecked.base(); it != requests.end(); ++it) commit.push_back(Describe(*it));
    EXPECT_EQ(commit, c.commit);
    EXPECT_EQ(Commands(requests, CMD_RESET).size(), 1u);
    EXPECT_EQ(s.LeaveCount(), 0u);

    // The memory boots the new firmware from the new places, with the device's own address in its SS.
    BootInfo boot = s.rig.Boot();
    ASSERT_TRUE(boot.bootable) << DescribeBoot(boot);
    EXPECT_EQ(boot.version, options.fileVersion);
    EXPECT_EQ(boot.ssAddress, c.newSs);
    EXPECT_EQ(boot.dsAddress, c.newDs);
    const std::vector<uint8_t> bd = s.rig.firmware->ReadMemory(c.newSs + s.rig.file.bdRecordOffset + 3, 6);
    EXPECT_EQ(bd, (std::vector<uint8_t>{0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));

    // The successful end.
    EXPECT_EQ(WorkerBusy.load(), 0);
    EXPECT_EQ(UpgradeJustCompleted.load(), 1);
    EXPECT_EQ(InfoRetryCount.load(), 0);
    EXPECT_EQ(GetFormerVersion(), VersionText(options.runningVersion));
    EXPECT_TRUE(s.window.timerRunning);
    EXPECT_EQ(s.window.timerPeriod, 3000u);
    EXPECT_EQ(s.rig.platform.Sleeps(), (std::vector<uint32_t>{100, 100, 200, 500, 500, 3000, 1000}));
    EXPECT_EQ(s.rig.platform.InputBufferCounts(), std::vector<unsigned>{64});

    // The rebooted device comes back; within the retry timer's runs the window shows both versions.
    s.RunRetryTimer();
    EXPECT_EQ(s.window.currentVersion, VersionText(options.fileVersion));
    EXPECT_EQ(s.window.formerVersion, VersionText(options.runningVersion));
    EXPECT_EQ(UpgradeJustCompleted.load(), 0);
    EXPECT_TRUE(s.rig.Attached());
    EXPECT_EQ(s.rig.firmware->Identity().version, options.fileVersion);
}

TEST_P(FullUpgrade, ProgressRunsThroughEveryStep) {
    const LayoutCase& c = GetParam();
    RigOptions options;
    options.layout = c.layout;
    UpgradeSession s(options, UpgradeTempPath("progress_" + c.layout.Name()));
    s.Run();

    std::vector<std::string> expected = {"pos:1000", "pos:0", "pos:100", "pos:200", "pos:300"};
    for (int i = 1; i <= 8; ++i) expected.push_back("pos:" + std::to_string(80 * i));
    expected.push_back("pos:1000");
    expected.push_back("range:" + std::to_string(c.range));
    expected.push_back("pos:0");
    for (uint32_t i = 1; i <= c.blocks; ++i) expected.push_back("pos:" + std::to_string(i));
    expected.push_back("pos:0");
    for (uint32_t i = 1; i <= c.blocks + 4; ++i) expected.push_back("pos:" + std::to_string(i));
    expected.insert(expected.end(), {"range:1000", "pos:0", "pos:1000"});

    std::vector<std::string> progress;
    for (const std::string& call : s.window.Calls())
        if (call.rfind("pos:", 0) == 0 || call.rfind("range:", 0) == 0) progress.push_back(call);
    EXPECT_EQ(progress, expected);

    std::vector<std::string> statuses;
    for (const std::string& call : s.window.Calls())
        if (call.rfind("status:", 0) == 0) statuses.push_back(call.substr(7));
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "Step 1 of 6: Connecting to device", "Step 2 of 6: Getting device information",
                            "Step 3 of 6: Downloading data to device", "Step 4 of 6: Verifying data...",
                            "Step 5 of 6: Updating data", "Step 6 of 6: Rebooting Device...", "Update Completed!"}));
}

// A window that read the file once for its runs: the worker loads those bytes (a flash image twice, with
// its fill) and never opens the file, whatever has become of it since.
TEST(HeldFirmwareFile, TheWorkerLoadsTheBytesReadAndNeverTheFile) {
    ResetProcessState();
    RigOptions options;
    options.layout = RigLayout::Type1Ss0000(0x3000);
    const std::string path = UpgradeTempPath("held");
    UpgradeSession s(options, path);
    auto contents = std::make_shared<FirmwareFileContents>();
    contents->readable = true;
    contents->bytes = TempDir::Read(path);
    s.window.contents = contents;
    // Another firmware's file now lies under the name.
    RigOptions other = options;
    other.fileVersion = 0x1FF;
    ASSERT_TRUE(EmulatedRig(other).WriteHex(path));
    s.Run();
    EXPECT_EQ(s.window.Texts().back(), "Update Completed!");
    BootInfo boot = s.rig.Boot();
    ASSERT_TRUE(boot.bootable) << DescribeBoot(boot);
    EXPECT_EQ(boot.version, options.fileVersion);

    // Unreadable when it was read: the Upgrade command says so and opens nothing.
    auto unreadable = std::make_shared<FirmwareFileContents>();
    unreadable->problem = "Permission denied";
    s.window.contents = unreadable;
    s.window.ClearCalls();
    OnUpgradeCommand(s.window, UpgradeWorker);
    s.window.JoinWorkers();
    EXPECT_EQ(s.window.Texts(),
              (std::vector<std::string>{"Unable to open hex file!\n", path + ": cannot read: Permission denied"}));
    ResetProcessState();
}

INSTANTIATE_TEST_SUITE_P(Layouts, FullUpgrade, testing::ValuesIn(Layouts()),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             std::string name = info.param.layout.Name();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace kestrove
