// SPDX-License-Identifier: MIT
// How an upgrade run ends and what it leaves to the window: a worker that finds another one running,
// the successful end in its order, and device changes that arrived while the worker ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulator/boot_check.h"
#include "emulator/device_presets.h"
#include "protocol/commands.h"
#include "tests/support/upgrade_session.h"

namespace kestrove {
namespace {

class UpgradeEnd : public testing::Test {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
};

// The calls after the last one that starts with prefix.
std::vector<std::string> CallsAfterLast(RecordingWindow& window, const std::string& call) {
    const std::vector<std::string> calls = window.Calls();
    auto it = std::find(calls.rbegin(), calls.rend(), call);
    if (it == calls.rend()) return {};
    return std::vector<std::string>(it.base(), calls.end());
}

TEST_F(UpgradeEnd, ABusyWorkerGivesTheButtonBackAndTouchesNothingElse) {
    struct Case {
        int devices;
        const char* enable;
    } cases[] = {{1, "enable:1"}, {0, "enable:0"}, {2, "enable:0"}};
    for (const Case& c : cases) {
        ResetProcessState();
        RigOptions options;
        options.attach = c.devices > 0;
        UpgradeSession s(options, UpgradeTempPath("busy"));
        if (c.devices == 2) {
            auto other = std::make_shared<DeviceFirmware>(NVM_TYPE_BYTE, 0x10000);
            s.rig.platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 1, 3, other));
        }
        CheckConnection(s.window, 0);
        s.window.ClearCalls();
        SetFormerVersion("kept");
        ASSERT_TRUE(ClaimWorkerBusy());  // another worker runs

        s.Run();

        EXPECT_EQ(s.window.Calls(), std::vector<std::string>{c.enable}) << c.devices;
        EXPECT_EQ(WorkerBusy.load(), 1) << "the other worker's claim must stay";
        EXPECT_EQ(GetFormerVersion(), "kept");
        EXPECT_EQ(s.Requests().size(), 0u);
    }
}

TEST_F(UpgradeEnd, TheSuccessfulEndRunsInItsOrder) {
    UpgradeSession s(RigOptions(), UpgradeTempPath("end_order"));
    s.Run();
    // The reset's removal broadcast came while the worker waited after the reset, so it was deferred and is
    // handled by one connection check: the device is away rebooting.
    EXPECT_EQ(
        CallsAfterLast(s.window, "status:Update Completed!"),
        (std::vector<std::string>{"enable:1", "front", "indicator:0:No Connection!", "enable:0", "settimer:1:3000"}));
    EXPECT_EQ(DeviceChangePending.load(), 0);
    EXPECT_EQ(UpgradeJustCompleted.load(), 1);
    EXPECT_EQ(GetFormerVersion(), "100 B0000100");
}

// The device takes the reset and goes before its answer comes back (its answer lost with the link): the
// run ends completed, and the device boots the new firmware. A reset that is never taken still fails.
TEST_F(UpgradeEnd, ADeviceThatGoesOnItsResetBeforeAnsweringHasRebooted) {
    unsigned resetExchange = 0;
    {
        UpgradeSession uncut(RigOptions(), UpgradeTempPath("reset_uncut"));
        uncut.Run();
        ASSERT_FALSE(uncut.Requests().empty());
        ASSERT_EQ(uncut.Requests().back().command, CMD_RESET);
        resetExchange = uncut.Requests().back().exchange;
    }
    struct Case {
        const char* name;
        Fault fault;
        const char* last;
        bool completed;
    } cases[] = {
        {"gone after the reset", Fault::PowerCutAfterWork(resetExchange), "Update Completed!", true},
        {"gone as the reset arrives", Fault::PowerCutBefore(resetExchange), "Update Completed!", true},
        {"the reset lost, the device stays", Fault::LoseRequest(resetExchange), "Error - Timeout!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProcessState();
        UpgradeSession s(RigOptions(), UpgradeTempPath("reset_gone"));
        s.rig.firmware->ScheduleFault(c.fault);
        s.Run();
        const std::vector<std::string> lines = s.window.Lines();
        ASSERT_FALSE(lines.empty());
        const std::string last = c.last;  // after the line's time
        ASSERT_GE(lines.back().size(), last.size());
        EXPECT_EQ(lines.back().substr(lines.back().size() - last.size()), last);
        EXPECT_EQ(UpgradeJustCompleted.load(), c.completed ? 1 : 0);
        s.rig.Reattach();
        EXPECT_TRUE(s.rig.Boots(0x101)) << DescribeBoot(s.rig.Boot());
    }
}

TEST_F(UpgradeEnd, WithoutADeferredChangeNoConnectionCheckRuns) {
    UpgradeSession s(RigOptions(), UpgradeTempPath("end_plain"));
    // No window pump: nothing is deferred.
    UpgradeWorker(s.window);
    EXPECT_EQ(CallsAfterLast(s.window, "status:Update Completed!"),
              (std::vector<std::string>{"enable:1", "front", "settimer:1:3000"}));
}

TEST_F(UpgradeEnd, AFailedUpgradeHandlesADeferredDeviceChange) {
    // A second device arrives while the run waits; the run then fails at the name query.
    UpgradeSession s(RigOptions(), UpgradeTempPath("end_failed_change"));
    s.rig.firmware->ScheduleFault(Fault::LoseAnswer(1));
    auto other = std::make_shared<DeviceFirmware>(NVM_TYPE_BYTE, 0x10000);
    s.rig.platform.Schedule(150, [&] { s.rig.platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 1, 3, other)); });
    s.Run();

    EXPECT_EQ(s.window.Texts().back(), "Getting device name  - Failed!");
    EXPECT_EQ(CallsAfterLast(s.window, "log:" + s.window.Lines().back()),
              (std::vector<std::string>{"enable:1", "indicator:1:Connected!", "enable:0"}));
    EXPECT_EQ(DeviceChangePending.load(), 0);
    EXPECT_EQ(s.window.Device().m_nDeviceCount.load(), 2);
    EXPECT_EQ(WorkerBusy.load(), 0);
}

TEST_F(UpgradeEnd, AStepOneEndHandlesADeferredDeviceChange) {
    // The only device goes during the first wait: the search finds nothing, and the removal is handled.
    UpgradeSession s(RigOptions(), UpgradeTempPath("end_step1_change"));
    CheckConnection(s.window, 0);
    s.rig.platform.Schedule(50, [&] { s.rig.platform.Detach(s.rig.device); });
    s.Run();

    EXPECT_EQ(s.window.Texts(), std::vector<std::string>{"Connecting to device"});
    EXPECT_EQ(CallsAfterLast(s.window, "pos:1000"),
              (std::vector<std::string>{"enable:1", "indicator:0:No Connection!", "enable:0"}));
    EXPECT_EQ(DeviceChangePending.load(), 0);
}

}  // namespace
}  // namespace kestrove
