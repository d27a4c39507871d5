// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devinfo/device_info.h"
#include "emulator/device_presets.h"
#include "emulator/emulated_rig.h"
#include "handlers/device_change.h"
#include "handlers/window_commands.h"
#include "shell/process_state.h"
#include "tests/support/recording_window.h"

namespace kestrove {
namespace {

// Compared with whole log lines, so each equals sign counts.
const char* const BANNER = "============Device Information============";
const char* const FOOTER = "======================================";

// Builds the six lines of one information block as Lines() returns them. They have no time prefix,
// and the space before each label is part of the text.
std::vector<std::string> Block(const std::string& name, const std::string& version, const std::string& address,
                               const std::string& battery) {
    return {BANNER, " Device Name: " + name, " Version: " + version, " Address: " + address, " Battery: " + battery,
            FOOTER};
}

// Counts entries equal to the whole string. A call or line that only contains it is not counted.
size_t Count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

// The busy flag, the retry count and the upgrade flag belong to the process and would carry over
// from one test to the next. They are reset on both sides, since some tests end with the busy flag
// still claimed.
class DevInfoTest : public ::testing::Test {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }

    // These values give the texts expected below: version 5 is shown as "005 B0000005", battery
    // 200 as "78%", and the address as "112233AABBCC".
    static RigOptions Options() {
        RigOptions options;
        options.runningVersion = 5;
        options.battery = 200;
        options.bdAddress = {0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC};
        options.name = "Kestrove Remote";
        return options;
    }
};

TEST_F(DevInfoTest, BatteryIsAWholePercentage) {
    struct Case {
        uint8_t battery;
        const char* text;
    } cases[] = {{255, "100%"}, {0, "0%"}, {200, "78%"}, {104, "41%"}, {105, "41%"}, {128, "50%"}};
    for (const auto& c : cases) EXPECT_EQ(BatteryPercentText(c.battery), c.text) << int(c.battery);
}

// Two upper-case hex digits per byte, without separators and without reversing the order. The
// second address shows that leading zeros are kept, as in 0x0F.
TEST_F(DevInfoTest, AddressInTheOrderReceived) {
    const uint8_t address[6] = {0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(AddressText(address), "112233AABBCC");
    const uint8_t zeros[6] = {0, 0, 0, 0, 0x0F, 0xF0};
    EXPECT_EQ(AddressText(zeros), "000000000FF0");
}

TEST_F(DevInfoTest, DeviceInfoWorkerLogsTheBlockWithoutTimeAndEmptiesVersionFields) {
    EmulatedRig rig(Options());
    RecordingWindow window(rig.platform);
    ASSERT_TRUE(FindDevice(window.Device(), ""));
    // Any text will do. It shows that the worker empties the field, rather than finding it empty.
    window.currentVersion = "x";
    DeviceInfoWorker(window);
    EXPECT_EQ(window.Lines(), Block("Kestrove Remote", "005 B0000005", "112233AABBCC", "78%"));
    EXPECT_EQ(window.currentVersion, "");
    EXPECT_EQ(window.formerVersion, "");
    // A complete answer ends the retries, so the worker stops the timer exactly once.
    EXPECT_EQ(Count(window.Calls(), "killtimer:1"), 1u);
    EXPECT_EQ(WorkerBusy.load(), 0);
}

TEST_F(DevInfoTest, DeviceInfoWorkerDoesNothingWhileAnotherWorkerRuns) {
    EmulatedRig rig(Options());
    RecordingWindow window(rig.platform);
    ASSERT_TRUE(FindDevice(window.Device(), ""));
    // Drops what was recorded while the device was opened, so the check for output reports sees
    // only traffic from the two workers.
    rig.platform.ClearRecords();
    ASSERT_TRUE(ClaimWorkerBusy());
    DeviceInfoWorker(window);
    AllDevicesInfoWorker(window);
    EXPECT_TRUE(window.Calls().empty());
    EXPECT_TRUE(rig.platform.OutputReports().empty());
    // The claim belongs to the test. A worker that was turned away must not release it.
    EXPECT_EQ(WorkerBusy.load(), 1);
}

TEST_F(DevInfoTest, AfterAnUpgradeTheVersionFieldsShowNewAndFormer) {
    EmulatedRig rig(Options());
    RecordingWindow window(rig.platform);
    ASSERT_TRUE(FindDevice(window.Device(), ""));
    SetFormerVersion("004 B0000004");
    // SetFormerVersion() supplies the text and this flag tells the next query to show it. The
    // query sets the flag back to 0.
    UpgradeJustCompleted = 1;
    DeviceInfoWorker(window);
    EXPECT_EQ(window.currentVersion, "005 B0000005");
    EXPECT_EQ(window.formerVersion, "004 B0000004");
    EXPECT_EQ(UpgradeJustCompleted.load(), 0);
}

// After an upgrade the first query shows the new and the former version; which later queries keep them.
TEST_F(DevInfoTest, TheVersionsOfAnUpgradeStayForLaterQueriesOfThatInterfaceOnly) {
    enum class Between { Nothing, AnotherInterface, LastDeviceLeft };
    struct Case {
        Between between;
        std::string current, former;  // the fields after the later query
    } cases[] = {
        {Between::Nothing, "005 B0000005", "004 B0000004"},  // the timer's query after the arrival's
        {Between::AnotherInterface, "", ""},
        {Between::LastDeviceLeft, "", ""},
    };
    for (const auto& c : cases) {
        // The cases share one test body, so the fixture's reset does not run between them.
        ResetProcessState();
        EmulatedRig rig(Options());
        // Only the firmware of this rig is used. It is attached to the first rig's platform as a
        // second interface.
        EmulatedRig other(Options());
        const int otherId = rig.platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 1, 3, other.firmware));
        RecordingWindow window(rig.platform);
        ASSERT_TRUE(FindDevice(window.Device(), rig.CommandPath()));
        SetFormerVersion("004 B0000004");
        UpgradeJustCompleted = 1;
        // Uses up the upgrade flag, so the outcome of the later query depends on what the process
        // remembers about this interface.
        DeviceInfoWorker(window);
        ASSERT_EQ(window.currentVersion, "005 B0000005");

        if (c.between == Between::AnotherInterface) {
            ASSERT_TRUE(FindDevice(window.Device(), rig.platform.Path(otherId, 1)));
        } else if (c.between == Between::LastDeviceLeft) {
            window.Device().m_bConnected = 0;
            OnHidConnection(window, 0);
            // Written after the departure was handled, so an empty field at the end can only come
            // from the later query.
            window.currentVersion = "kept?";
            ASSERT_TRUE(FindDevice(window.Device(), rig.CommandPath()));
        }
        DeviceInfoWorker(window);
        EXPECT_EQ(window.currentVersion, c.current) << static_cast<int>(c.between);
        EXPECT_EQ(window.formerVersion, c.former) << static_cast<int>(c.between);
        // Both queries must have succeeded, otherwise the fields could be empty or unchanged for
        // the wrong reason.
        EXPECT_EQ(Count(window.Lines(), BANNER), 2u) << "two information blocks";
    }
}

TEST_F(DevInfoTest, FailedQueriesFollowTheirRows) {
    // Name fails: one line with time, timer untouched. Version fails: nothing. Info fails: timer stopped.
    struct Case {
        // Counted from 1 in the order the worker asks: name, version, information.
        unsigned failingExchange;
        std::vector<std::string> texts;
        bool timerKilled;
        // True for the third exchange only, because the version fields are set once the version
        // has arrived and before the information is asked for.
        bool versionsSet;
    } cases[] = {
        {1, {"Get Device Information Failed!"}, false, false},
        {2, {}, false, false},
        {3, {}, true, true},
    };
    for (const auto& c : cases) {
        EmulatedRig rig(Options());
        RecordingWindow window(rig.platform);
        ASSERT_TRUE(FindDevice(window.Device(), ""));
        rig.firmware->ScheduleFault(Fault::LoseAnswer(c.failingExchange));
        DeviceInfoWorker(window);
        EXPECT_EQ(window.Texts(), c.texts) << c.failingExchange;
        if (!c.texts.empty()) {
            // Lines() keeps the time prefix and Texts() leaves it out, so the two differ for a
            // line logged with time.
            EXPECT_NE(window.Lines()[0], c.texts[0]) << "time prefix expected";
        }
        EXPECT_EQ(Count(window.Calls(), "killtimer:1"), c.timerKilled ? 1u : 0u) << c.failingExchange;
        const auto calls = window.Calls();
        const bool versionsSet = std::any_of(calls.begin(), calls.end(),
                                             [](const std::string& call) { return call.rfind("versions:", 0) == 0; });
        EXPECT_EQ(versionsSet, c.versionsSet) << c.failingExchange;
        // Each way out of the worker has to release the claim, or no later query could run.
        EXPECT_EQ(WorkerBusy.load(), 0);
    }
}

// Each of the first four ticks starts a worker. The fifth starts none and stops the timer.
TEST_F(DevInfoTest, FiveTicksWithTheDeviceAwayGiveAtMostFourFailuresThenTheTimerStops) {
    EmulatedRig rig(Options());
    RecordingWindow window(rig.platform);
    ASSERT_TRUE(FindDevice(window.Device(), ""));
    rig.platform.Detach(rig.device);
    window.SetTimer(RETRY_TIMER_ID, RETRY_TIMER_PERIOD_MS);
    InfoRetryCount = 0;
    for (int tick = 0; tick < 5; ++tick) {
        OnTimer(window);
        // Waits for the query to end, so the next tick does not meet a worker that is still busy.
        window.JoinWorkers();
    }
    EXPECT_LE(Count(window.Texts(), "Get Device Information Failed!"), 4u);
    EXPECT_EQ(Count(window.Calls(), "worker"), 4u);
    EXPECT_FALSE(window.timerRunning);
    EXPECT_EQ(window.Calls().back(), "killtimer:1");
}

// The four ticks are used up although their workers find the claim taken and do nothing. The fifth
// tick therefore only stops the timer.
TEST_F(DevInfoTest, ATickThatMeetsABusyWorkerStillCounts) {
    EmulatedRig rig(Options());
    RecordingWindow window(rig.platform);
    InfoRetryCount = 0;
    ASSERT_TRUE(ClaimWorkerBusy());
    for (int tick = 0; tick < 4; ++tick) {
        OnTimer(window);
        window.JoinWorkers();
    }
    // Released before the last tick, so the missing query is due to the count and not to the busy
    // flag.
    ReleaseWorkerBusy();
    OnTimer(window);
    window.JoinWorkers();
    EXPECT_TRUE(window.Lines().empty());
    EXPECT_EQ(window.Calls().back(), "killtimer:1");
}

TEST_F(DevInfoTest, CheckConnectionWithoutDevice) {
    EmulatedRig rig([] {
        RigOptions o = Options();
        o.attach = false;
        return o;
    }());
    RecordingWindow window(rig.platform);
    CheckConnection(window, 1);
    window.JoinWorkers();
    // Compares the complete list of calls: with no device there is no log line, no worker and no
    // timer.
    EXPECT_EQ(window.Calls(), (std::vector<std::string>{"indicator:0:No Connection!", "enable:0"}));
}

TEST_F(DevInfoTest, TwoDevicesAtStartUpGiveTwoBlocksInSlotOrderAndUpgradeStaysDisabled) {
    EmulatedRig first(Options());
    // A second device of its own on the same platform.
    RigOptions secondOptions = Options();
    secondOptions.name = "Second Remote";
    secondOptions.battery = 255;
    secondOptions.bdAddress = {1, 2, 3, 4, 5, 6};
    // This rig has a platform of its own, which the window never sees. Only its firmware answers
    // through the first platform.
    EmulatedRig second(secondOptions);
    first.platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 1, 3, second.firmware));

    RecordingWindow window(first.platform);
    CheckConnection(window, 1);
    window.JoinWorkers();
    // One connected device enables the upgrade, as the end-to-end test shows; with two it stays
    // off.
    EXPECT_FALSE(window.upgradeEnabled);
    EXPECT_EQ(window.indicatorText, "Connected!");
    std::vector<std::string> expected = Block("Kestrove Remote", "005 B0000005", "112233AABBCC", "78%");
    const auto b = Block("Second Remote", "005 B0000005", "010203040506", "100%");
    expected.insert(expected.end(), b.begin(), b.end());
    // Comparing all lines at once also shows that the two blocks do not mix.
    EXPECT_EQ(window.Lines(), expected);
    EXPECT_EQ(WorkerBusy.load(), 0);
}

TEST_F(DevInfoTest, AttachAndDetachEndToEnd) {
    EmulatedRig rig([] {
        RigOptions o = Options();
        o.attach = false;
        return o;
    }());
    RecordingWindow window(rig.platform);
    CheckConnection(window, 1);
    RegisterHidNotification(window);
    window.JoinWorkers();
    // Clears the records of the start-up check, so the texts below come from the arrival alone.
    window.ClearCalls();

    // Plays the system's part in order: broadcasts go to the handler, then posted messages are
    // dispatched, then workers are joined. Only after that is the window settled enough to check.
    auto deliver = [&] {
        for (const auto& broadcast : rig.platform.TakeBroadcasts()) OnDeviceChange(window, broadcast);
        window.DispatchPosted();
        window.JoinWorkers();
    };

    rig.platform.Reattach(rig.device);
    deliver();
    std::vector<std::string> texts = window.Texts();
    // Guards both texts[0] and the begin() + 1 below, which need at least one entry.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Device connected!");
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()),
              Block("Kestrove Remote", "005 B0000005", "112233AABBCC", "78%"));
    EXPECT_EQ(window.indicatorText, "Connected!");
    EXPECT_TRUE(window.upgradeEnabled);

    window.ClearCalls();
    rig.platform.Detach(rig.device);
    deliver();
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Device disconnected!"});
    // Spelled with a small c here, unlike the "No Connection!" of the start-up check. The
    // comparison is exact, so the two must not be merged.
    EXPECT_EQ(window.indicatorText, "No connection!");
    EXPECT_FALSE(window.upgradeEnabled);
    EXPECT_FALSE(window.timerRunning);
}

}  // namespace
}  // namespace kestrove
