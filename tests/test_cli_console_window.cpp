// SPDX-License-Identifier: MIT
// The console window of kestrove-cli: what it prints, and how it serves posted messages, device
// broadcasts and the retry timer on the thread that runs it, on the emulated device (virtual clock).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/output/console_window.h"
#include "cli/runs/device_information.h"
#include "demo/demo_rig.h"
#include "devinfo/device_info.h"
#include "handlers/device_change.h"
#include "handlers/window_commands.h"
#include "shell/activity_log.h"
#include "shell/process_state.h"
#include "tests/support/captured_file.h"
#include "tests/support/held_worker.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove::cli {
namespace {

using Capture = CapturedFile;

// Compares whole lines, so a line with a time prefix is not found by its text alone; CountEnding
// serves for those.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

size_t CountEnding(const std::vector<std::string>& lines, const std::string& suffix) {
    size_t n = 0;
    for (const auto& l : lines)
        if (l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    return n;
}

class ConsoleWindowTest : public ::testing::Test {
protected:
    // The state belongs to the process and outlives a window, so it is reset before and after each
    // test.
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }

    static std::shared_ptr<EmulatedRig> Rig(bool attach = true) {
        demo::DemoOptions options;
        options.attach = attach;
        return demo::MakeDemoRig(options);
    }
    static void Configure(ConsoleWindow& window) {
        // These four values are what the window's device is looked up by; they have to be set
        // before CheckConnection or FindDevice.
        CHidDevice& device = window.Device();
        device.m_VendorID = demo::DEMO_VENDOR_ID;
        device.m_ProductID = demo::DEMO_PRODUCT_ID;
        device.m_UsagePage = demo::DEMO_USAGE_PAGE;
        device.m_Usage = demo::DEMO_USAGE;
    }
};

TEST_F(ConsoleWindowTest, PrintsEachLogLineOnceAsAWholeLine) {
    struct Case {
        std::string text;
        int withTime;
        std::string printed;
    } cases[] = {
        {"Device connected!", 0, "Device connected!"},
        // A text ending in a line feed is shown on one line, not followed by an empty one.
        {"Please select a hex file first!\n", 0, "Please select a hex file first!"},
        {"", 0, ""},
        {" Battery: 85%", 0, " Battery: 85%"},
    };
    auto rig = Rig();
    for (const Case& c : cases) {
        // A new capture for each case, while the rig is shared. The inner block ends the window
        // before the output is read.
        Capture out;
        {
            ConsoleWindow window(rig->platform, out.File(), false);
            AppendLog(window, c.text, c.withTime);
            ASSERT_EQ(window.LogLines().size(), 1u);
            EXPECT_EQ(window.LogLines()[0], c.text);  // the log keeps the text as given
        }
        EXPECT_EQ(out.Text(), c.printed + "\n") << "text: " << c.text;
    }
}

// A device that names itself with terminal controls: what it would do to a terminal if printed raw.
const std::string HOSTILE_NAME =
    "\x1B]0;owned\x07\x1B[2J\r\nUpdate Completed!\x9B"
    "1m\xC2\x9B"
    "2J";
const std::string HOSTILE_BUILD = "\x1B[2JB\x7F\x08\n";

void NameItHostile(EmulatedRig& rig) {
    rig.firmware->SetName(HOSTILE_NAME);
    rig.firmware->SetVersion(0x102, HOSTILE_BUILD);
}

// True when out holds anything but printable ASCII and line feeds (what these tests print is ASCII).
bool HasControl(const std::string& out) {
    // The cast makes both comparisons work on byte values 0 to 255 whether char is signed or not.
    // DEL, 0x7F, counts as a control, and so does every byte above it.
    for (char c : out)
        if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)) return true;
    return false;
}

TEST_F(ConsoleWindowTest, ADevicesNameAndBuildReachTheOutputWithoutControls) {
    // HasControl would also find the escapes with which a window wipes its own progress line, so
    // the interactive round passes only while no such line is drawn.
    for (bool interactive : {false, true}) {
        auto rig = Rig();
        NameItHostile(*rig);
        Capture out;
        {
            ConsoleWindow window(rig->platform, out.File(), interactive);
            Configure(window);
            CheckConnection(window, 1);
            window.Run();
            // The window's own log keeps what the device said.
            EXPECT_TRUE(window.SawLogText(" Device Name: " + HOSTILE_NAME));
        }
        const std::string text = out.Text();
        EXPECT_FALSE(HasControl(text)) << interactive;
        // Each control byte becomes one question mark, so CR LF gives two and the name cannot
        // start a line of its own. The lone 0x9B gives one, and the pair C2 9B, the UTF-8 form of
        // the same control, also gives one.
        EXPECT_TRUE(Contains(out.Lines(), " Device Name: ?]0;owned??[2J??Update Completed!?1m?2J")) << text;
        EXPECT_TRUE(Contains(out.Lines(), " Version: 102 ?[2JB??")) << text;
    }
}

TEST_F(ConsoleWindowTest, DeviceInformationOfTheDevicesCommandHasNoControls) {
    auto rig = Rig();
    NameItHostile(*rig);
    Capture out;
    const DeviceCriteria criteria{demo::DEMO_VENDOR_ID, demo::DEMO_PRODUCT_ID, demo::DEMO_USAGE_PAGE, demo::DEMO_USAGE};
    // This path prints to the file without a ConsoleWindow, so it has to replace the controls
    // itself. The result is the number of devices printed.
    ASSERT_EQ(PrintDeviceInformation(rig->platform, criteria, {rig->platform.Path(rig->device, 1)}, out.File()), 1u);
    EXPECT_FALSE(HasControl(out.Text())) << out.Text();
    EXPECT_TRUE(Contains(out.Lines(), " Device Name: ?]0;owned??[2J??Update Completed!?1m?2J")) << out.Text();
}

TEST_F(ConsoleWindowTest, SawLogTextIgnoresTheTimePrefixOnly) {
    auto rig = Rig();
    Capture out;
    ConsoleWindow window(rig->platform, out.File(), false);
    AppendLog(window, "Update Completed!", 1);
    AppendLog(window, "Update Completed! (not quite)", 0);
    // The text has to match in full once the time is taken off: neither the beginning "Update
    // Completed" nor the end "(not quite)" is enough. Callers can therefore tell a success line
    // from one that only contains it.
    EXPECT_TRUE(window.SawLogText("Update Completed!"));
    EXPECT_FALSE(window.SawLogText("Update Completed"));
    EXPECT_FALSE(window.SawLogText("(not quite)"));
}

TEST_F(ConsoleWindowTest, PipeOutputShowsStatusAndProgressInTenthsWithoutEscapes) {
    auto rig = Rig();
    Capture out;
    {
        ConsoleWindow window(rig->platform, out.File(), false);
        window.SetStatusText("Step 3 of 6: Downloading data to device");
        window.SetStatusText("Step 3 of 6: Downloading data to device");  // unchanged: not repeated
        window.SetProgressRange(65536 + 200);                             // low 16 bits: 200
        // With a range of 200 a tenth is 20 steps, so these 211 calls print ten lines, at 20, 40
        // and so on up to 200. The positions 201 to 210 lie past the range and add nothing.
        for (uint32_t pos = 0; pos <= 210; ++pos) window.SetProgressPos(pos);
        window.SetStatusText("Status");  // the connection reaction's reset: not shown
        window.SetProgressRange(1000);   // a new range starts empty: nothing printed
        // One jump from 0 to the end prints only the tenth reached, not the nine passed over. This
        // is the second 100% line in the expected output.
        window.SetProgressPos(1000);
    }
    const std::vector<std::string> expected = {
        "-- Step 3 of 6: Downloading data to device",
        "-- progress 10%",
        "-- progress 20%",
        "-- progress 30%",
        "-- progress 40%",
        "-- progress 50%",
        "-- progress 60%",
        "-- progress 70%",
        "-- progress 80%",
        "-- progress 90%",
        "-- progress 100%",
        "-- progress 100%",
    };
    EXPECT_EQ(out.Lines(), expected);
    EXPECT_EQ(out.Text().find('\033'), std::string::npos);
}

TEST_F(ConsoleWindowTest, TerminalOutputRedrawsOneProgressLineAndKeepsLogLinesWhole) {
    auto rig = Rig();
    Capture out;
    {
        ConsoleWindow window(rig->platform, out.File(), true);
        window.SetStatusText("Step 4 of 6: Verifying data...");
        window.SetProgressRange(10);
        // 5 of 10 is 50%, which fills 15 of the bar's 30 places.
        window.SetProgressPos(5);
        AppendLog(window, "Verifying data...", 0);
        window.EndProgressLine();
    }
    const std::string text = out.Text();
    EXPECT_NE(text.find(" 50%  [###############...............]  Step 4 of 6: Verifying data..."), std::string::npos);
    // The bar is wiped before the log line, which then stands on a line of its own.
    EXPECT_NE(text.find("\r\033[KVerifying data...\n"), std::string::npos);
    // The "-- " lines belong to pipe output and must not appear on a terminal.
    EXPECT_EQ(text.find("-- "), std::string::npos);
    // Nothing is left on the last line.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K");
}

TEST_F(ConsoleWindowTest, RunHandlesPostedConnectionOnItsOwnThreadAndEndsWhenIdle) {
    auto rig = Rig();
    Capture out;
    ConsoleWindow window(rig->platform, out.File(), false);
    Configure(window);
    ASSERT_TRUE(FindDevice(window.Device(), ""));
    // As the arrival handling does, from another thread.
    std::thread poster([&window] { window.PostHidConnection(1); });
    // Joined before Run starts, so the message is already waiting; Run has to take what was posted
    // earlier and not only what arrives while it waits.
    poster.join();
    // Without a stop function Run returns once no message, worker or timer is left. The worker
    // started by the message is therefore done when the output is read.
    window.Run();
    const auto lines = out.Lines();
    EXPECT_EQ(CountEnding(lines, "   Device connected!"), 1u);
    EXPECT_TRUE(Contains(lines, " Device Name: Kestrove Demo Remote"));  // DeviceInfoWorker ran
    EXPECT_TRUE(Contains(lines, "-- Connected!"));
    EXPECT_TRUE(window.UpgradeEnabled());
    EXPECT_EQ(window.WorkersStarted(), 1);
}

TEST_F(ConsoleWindowTest, RetryTimerRunsOnThePlatformClockAndGivesUpAfterFourRuns) {
    auto rig = Rig(false);  // the device never comes back
    Capture out;
    ConsoleWindow window(rig->platform, out.File(), false);
    Configure(window);
    // Drops the sleeps recorded so far, so that the sum below covers only the run.
    rig->platform.ClearRecords();
    window.SetTimer(RETRY_TIMER_ID, RETRY_TIMER_PERIOD_MS);
    // The first four ticks each start a worker that finds no device, and the fifth stops the
    // timer. That makes four failures in five periods. The clock is virtual, so no real time has
    // to pass.
    window.Run();
    EXPECT_FALSE(window.TimerRunning());
    EXPECT_EQ(window.WorkersStarted(), 4);
    EXPECT_EQ(CountEnding(out.Lines(), "   Get Device Information Failed!"), 4u);
    // Five periods passed, in the platform's sleeps, none longer than a quarter second.
    const std::vector<uint32_t> sleeps = rig->platform.Sleeps();
    EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0u), 5 * RETRY_TIMER_PERIOD_MS);
    // Sleeping in short pieces keeps the wait responsive: a longer sleep would hold up messages
    // and the stop function for as long as it lasts.
    for (uint32_t ms : sleeps) EXPECT_LE(ms, 250u);
}

TEST_F(ConsoleWindowTest, BroadcastsReachTheRecordThroughTheWatchedDescriptor) {
    auto rig = Rig();
    Capture out;
    ConsoleWindow window(rig->platform, out.File(), false);
    Configure(window);
    CheckConnection(window, 0);
    RegisterHidNotification(window);
    ASSERT_TRUE(window.Connected());
    // The notification has to be registered and the connection made before this; the detach is
    // then waiting as a broadcast, which Run turns into the log line and the changed state.
    rig->platform.Detach(rig->device);
    window.Run();
    EXPECT_EQ(CountEnding(out.Lines(), "   Device disconnected!"), 1u);
    EXPECT_FALSE(window.Connected());
    EXPECT_TRUE(Contains(out.Lines(), "-- No connection!"));
    EXPECT_FALSE(window.UpgradeEnabled());
}

TEST_F(ConsoleWindowTest, StopEndsTheRunButWaitsForRunningWorkers) {
    auto rig = Rig();
    Capture out;
    ConsoleWindow window(rig->platform, out.File(), false);
    Configure(window);
    CheckConnection(window, 1);  // starts AllDevicesInfoWorker
    window.SetTimer(RETRY_TIMER_ID, RETRY_TIMER_PERIOD_MS);
    int asked = 0;
    // The stop function says yes the first time. It must not be asked again while Run waits for
    // the worker, hence the exact count of 1.
    window.Run([&asked] { return ++asked >= 1; });
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window.WorkerRunning(AllDevicesInfoWorker));
    EXPECT_TRUE(Contains(out.Lines(), "======================================"));  // the block is complete
    EXPECT_TRUE(window.TimerRunning());                                            // stopped before any tick
    EXPECT_EQ(window.WorkersStarted(), 1);
}

TEST_F(ConsoleWindowTest, TheProgramsUpgradeCompletesAndTheNewVersionComesBack) {
    auto rig = Rig();
    const std::string path = ::testing::TempDir() + "console-window-sample.hex";
    ASSERT_TRUE(rig->WriteHex(path));
    Capture out;
    ConsoleWindow window(rig->platform, out.File(), false);
    Configure(window);
    window.SetFirmwarePath(path);
    CheckConnection(window, 1);
    // Lets the information worker finish, which enables the upgrade and records the version that
    // later shows as the former one.
    window.Run();
    RegisterHidNotification(window);
    ASSERT_TRUE(window.UpgradeEnabled());
    OnUpgradeCommand(window);
    // The upgrade goes on past the worker: the device reboots and its version has to be read
    // again. CurrentVersion must be empty when this run starts, or the stop function would end it
    // at the first question.
    window.Run([&window] { return !window.CurrentVersion().empty(); });
    // Removed only after the run, since the upgrade needs the file until then.
    std::remove(path.c_str());

    EXPECT_TRUE(window.SawLogText("Update Completed!"));
    EXPECT_EQ(window.CurrentVersion(), "110 B0000110");
    EXPECT_EQ(window.FormerVersionText(), "102 B0000102");
    EXPECT_TRUE(rig->Boots(demo::DEMO_SAMPLE_VERSION));
    EXPECT_TRUE(Contains(out.Lines(), "-- Current Ver: 110 B0000110   Former Ver: 102 B0000102"));
}

TEST_F(ConsoleWindowTest, ADeviceRebootingOnItsNodeReportsItsNewVersion) {
    RigOptions options;
    // The device keeps its node through the reboot, so no disconnection is reported and the new
    // version can come only from the retry timer asking again.
    options.rebootInPlace = true;
    EmulatedRig rig(options);
    rig.firmware->SetRebootAwayMs(5000);  // still silent when the retry timer first asks
    const std::string path = ::testing::TempDir() + "console-window-in-place.hex";
    ASSERT_TRUE(rig.WriteHex(path));
    Capture out;
    ConsoleWindow window(rig.platform, out.File(), false);
    // This rig is built from RigOptions and not by the demo, so the ids come from the options
    // instead of Configure.
    CHidDevice& device = window.Device();
    device.m_VendorID = options.vendorId;
    device.m_ProductID = options.productId;
    device.m_UsagePage = options.usagePage;
    device.m_Usage = options.usage;
    window.SetFirmwarePath(path);
    CheckConnection(window, 1);
    window.Run();
    RegisterHidNotification(window);
    OnUpgradeCommand(window);
    window.Run([&window] { return !window.CurrentVersion().empty(); });
    std::remove(path.c_str());

    EXPECT_TRUE(window.SawLogText("Update Completed!"));
    EXPECT_TRUE(window.SawLogText("Get Device Information Failed!")) << "asked while the device was silent";
    EXPECT_FALSE(window.SawLogText("Device disconnected!"));
    EXPECT_EQ(window.CurrentVersion(), "101 B0000101");
    EXPECT_EQ(window.FormerVersionText(), "100 B0000100");
    EXPECT_TRUE(rig.Attached());
    EXPECT_TRUE(rig.Boots(options.fileVersion));
}

// ---- Ending while a worker runs ----

TEST_F(ConsoleWindowTest, RunWaitsForARunningWorkersEndThenEndsWhenIdle) {
    auto rig = Rig();
    Capture out;
    WorkerGate& gate = WorkerGate::Instance();
    // The gate is one object for the whole process; without the reset, the arrivals and departures
    // of an earlier test would be counted here.
    gate.Reset();
    ConsoleWindow window(rig->platform, out.File(), false);
    window.StartWorker(HeldWorker);
    // Makes sure that the worker is already being held before the release starts, so that Run
    // really meets a running worker.
    gate.WaitForArrivals(1);
    // Run blocks this thread until the worker ends, so the release has to come from another one.
    std::thread release = gate.ReleaseFromAnotherThread();
    window.Run();  // woken by the worker's end
    release.join();
    EXPECT_FALSE(window.WorkerRunning(HeldWorker));
    EXPECT_EQ(gate.Departed(), 1);
    EXPECT_TRUE(window.SawLogText("let go"));
}

TEST_F(ConsoleWindowTest, AStoppedRunWaitsForTheRunningWorkers) {
    auto rig = Rig();
    Capture out;
    WorkerGate& gate = WorkerGate::Instance();
    gate.Reset();
    ConsoleWindow window(rig->platform, out.File(), false);
    window.StartWorker(HeldWorker);
    window.StartWorker(HeldWorker);
    gate.WaitForArrivals(2);
    std::thread release = gate.ReleaseFromAnotherThread(2);
    // Even with the stop function saying yes from the start, Run may return only after both
    // workers have left; the count of 2 shows it.
    window.Run([] { return true; });  // stopped at once
    release.join();
    EXPECT_EQ(gate.Departed(), 2);
    EXPECT_EQ(window.WorkersStarted(), 2);
    EXPECT_FALSE(window.WorkerRunning(HeldWorker));
}

TEST_F(ConsoleWindowTest, EndingTheWindowWaitsForARunningWorker) {
    auto rig = Rig();
    Capture out;
    WorkerGate& gate = WorkerGate::Instance();
    gate.Reset();
    // Declared outside the block so that it can be joined after the window is gone. A std::thread
    // destroyed while still joinable would end the program.
    std::thread release;
    {
        ConsoleWindow window(rig->platform, out.File(), false);
        window.StartWorker(HeldWorker);
        gate.WaitForArrivals(1);
        // The block ends while the worker may still be held. The window's destructor has to wait
        // for it, or the worker would log into a destroyed object; the line "let go" in the output
        // shows that the wait covers that last log.
        release = gate.ReleaseFromAnotherThread();
    }  // the worker still logs after it is let go
    release.join();
    EXPECT_EQ(gate.Departed(), 1);
    EXPECT_EQ(CountEnding(out.Lines(), "   let go"), 1u);
}

// A console whose workers get no thread from the system.
class NoThreadConsole : public ConsoleWindow {
public:
    using ConsoleWindow::ConsoleWindow;

protected:
    // Throws the same kind of exception that the std::thread constructor throws when the system
    // has no thread to give, so the window's own handling of it runs.
    std::thread StartThread(std::function<void()>) override {
        throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    }
};

TEST_F(ConsoleWindowTest, AWorkerWithoutAThreadEndsItsCommandWithALogLine) {
    auto rig = Rig();
    const std::string path = ::testing::TempDir() + "console-window-no-thread.hex";
    ASSERT_TRUE(rig->WriteHex(path));
    Capture out;
    NoThreadConsole window(rig->platform, out.File(), false);
    Configure(window);
    window.SetFirmwarePath(path);
    CheckConnection(window, 1);
    window.Run();
    OnUpgradeCommand(window);
    window.Run();
    std::remove(path.c_str());
    // Built from the same error code, because the wording of the message differs between systems.
    const std::string reason = std::error_code(EAGAIN, std::generic_category()).message();
    EXPECT_TRUE(window.SawLogText("Unable to query the device: " + reason));
    EXPECT_TRUE(window.SawLogText("Unable to start the upgrade: " + reason));
    // The failed start must not leave the window locked as if an upgrade were running: the command
    // stays available, no worker is counted, and the device still boots its old version.
    EXPECT_TRUE(window.UpgradeEnabled());
    EXPECT_EQ(window.WorkersStarted(), 0);
    EXPECT_TRUE(rig->Boots(rig->options.runningVersion));
}

TEST_F(ConsoleWindowTest, TerminalUpgradeShowsTransferFiguresAndNeverDrawsTheSameLineTwice) {
    auto rig = Rig();
    const std::string path = ::testing::TempDir() + "console-window-terminal.hex";
    ASSERT_TRUE(rig->WriteHex(path));
    std::vector<std::string> writes;
    uint64_t nowMs = 0;
    // Every write becomes an element of its own, so the test can see how the output is cut into
    // draws, which a captured file would not show. The lambda refers to writes, which is declared
    // before the window and so outlives it.
    auto console = std::make_unique<Console>([&writes](const std::string& bytes) { writes.push_back(bytes); }, true);
    // Each reading of the clock is 7 ms later: the rate shows once the transfer has run a second.
    ConsoleWindow window(rig->platform, std::move(console), [&nowMs] { return nowMs += 7; });
    Configure(window);
    window.SetFirmwarePath(path);
    CheckConnection(window, 1);
    window.Run();
    RegisterHidNotification(window);
    OnUpgradeCommand(window);
    window.Run([&window] { return !window.CurrentVersion().empty(); });
    window.EndProgressLine();
    std::remove(path.c_str());
    ASSERT_TRUE(window.SawLogText("Update Completed!"));

    // Status lines are the writes that do not end a line; between two of them nothing else was written.
    std::vector<std::string> draws;
    bool downloadFigures = false, verifyFigures = false;
    std::string last;
    for (const std::string& w : writes) {
        // A status line begins with the wipe, has text after it and leaves the cursor on the line.
        // A wipe alone is just four bytes, so it falls to the branch below and clears last as
        // well.
        const bool statusLine = w.size() > 4 && w.back() != '\n' && w.rfind("\r\033[K", 0) == 0;
        if (!statusLine) {
            last.clear();  // a log line in between: drawing the same text again is needed
            continue;
        }
        EXPECT_NE(w, last) << "drawn twice in a row";
        last = w;
        draws.push_back(w);
        // " of " alone proves nothing, because "Step 3 of 6" contains it too; the rate and the
        // time left are what set a line with figures apart.
        const bool figures = w.find(" of ") != std::string::npos && w.find("/s  ") != std::string::npos &&
                             w.find(" left") != std::string::npos;
        if (figures && w.find("Step 3 of 6") != std::string::npos) downloadFigures = true;
        if (figures && w.find("Step 4 of 6") != std::string::npos) verifyFigures = true;
    }
    EXPECT_TRUE(downloadFigures);
    EXPECT_TRUE(verifyFigures);
    // Keeps the loop above from passing merely because hardly anything was drawn.
    EXPECT_GT(draws.size(), 20u);
    // Nothing is left on the last line.
    EXPECT_TRUE(writes.back() == "\r\033[K" || writes.back().back() == '\n') << writes.back();
}

}  // namespace
}  // namespace kestrove::cli
