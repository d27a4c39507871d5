// SPDX-License-Identifier: MIT
// Recording and replaying the calls to the HID platform.
//  - BM_UpgradeRecording/recording:0|1: a whole upgrade on the zero-latency emulated device (virtual
//    clock), the worker on the emulated platform itself or on a recording platform around it. Counter,
//    in thread CPU time: us_per_exchange; the difference between the two is what recording costs.
//  - BM_ReplayRecordedUpgrade/parse:0|1: the kept recording of an upgrade (tests/data/recordings)
//    replayed as `kestrove-cli replay` does, through the console window; with parse:1 the file is read
//    and parsed in each iteration as well. Real time per replay.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/output/console_window.h"
#include "demo/demo_rig.h"
#include "devinfo/device_info.h"
#include "emulator/emulated_rig.h"
#include "handlers/device_change.h"
#include "handlers/window_commands.h"
#include "hid/hid_device.h"
#include "record/recording.h"
#include "record/recording_platform.h"
#include "record/replay_driver.h"
#include "shell/main_window_ops.h"
#include "shell/process_state.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove {
namespace {

// Measures a firmware upgrade run with and without a recording layer, and the replay of a stored
// recording. The first benchmark calls UpgradeWorker directly on a QuietWindow, restoring the
// emulated device before each pass; the second drives ConsoleUpgrade against the platform that
// ReplayRecording hands to its callback. Settings and progress live in process-wide state, so each
// run starts with ResetProcessState, and both benchmarks reset it again after their loops.
double ThreadSeconds() {
    timespec t{};
    // This clock advances only while the calling thread runs, so sleeping and other threads add
    // nothing.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The window as the worker sees it, doing as little as a window can.
class QuietWindow : public MainWindowOps {
public:
    explicit QuietWindow(HidPlatform& platform) : device_(platform) {}
    std::string path;
    bool completed = false;

    void AddLogLine(const std::string&) override {}
    // Each status text overwrites the flag, so it ends up true only if the last text set was
    // exactly this one.
    void SetStatusText(const std::string& text) override { completed = text == "Update Completed!"; }
    void EnableUpgrade(bool) override {}
    void ShowConnectionIndicator(bool, const std::string&) override {}
    void SetVersionTexts(const std::string&, const std::string&) override {}
    std::string GetFirmwarePath() override { return path; }
    void SetProgressRange(uint32_t) override {}
    void SetProgressPos(uint32_t) override {}
    void PostHidConnection(uint32_t) override {}
    void SetTimer(unsigned, unsigned) override {}
    void KillTimer(unsigned) override {}
    void BringToFront() override {}
    // Does nothing, because the benchmark calls UpgradeWorker itself; the work then stays on the
    // thread whose CPU time is read.
    void StartWorker(WorkerEntry) override {}
    void WatchDeviceBroadcasts(int) override {}
    CHidDevice& Device() override { return device_; }

private:
    CHidDevice device_;
};

std::string TempPath(const char* name) {
    // The process id keeps benchmark processes running side by side off each other's files, as in
    // /tmp/kestrove_bench_record_4711.hex for process 4711.
    return "/tmp/kestrove_bench_" + std::string(name) + "_" + std::to_string(::getpid()) + ".hex";
}

void BM_UpgradeRecording(benchmark::State& state) {
    const bool recording = state.range(0) != 0;
    RigOptions options;
    options.layout = RigLayout::Type1Ss0000(0x3000);
    EmulatedRig rig(options);
    const std::string path = TempPath("record");
    rig.WriteHex(path);
    // A copy of the memory before any upgrade, the starting point every iteration returns to.
    const std::vector<uint8_t> memory = rig.firmware->Memory();
    double seconds = 0, exchanges = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The upgrade rewrites the device's memory, so the snapshot is put back while the device
        // is detached, and the device returns with the old contents in place.
        rig.platform.Detach(rig.device);
        rig.firmware->WriteMemory(0, memory.data(), memory.size());
        rig.platform.Reattach(rig.device);
        rig.platform.ClearRecords();
        rig.firmware->ClearRequests();
        ResetProcessState();
        auto log = std::make_shared<record::OperationLog>();
        // Built in both variants, even when unused, so the setup is the same. It is declared
        // before the window, whose device refers to the platform, and so outlives it.
        record::RecordingPlatform recorder(rig.platform, log);
        // The cast gives both branches a common type; two different platform classes could not
        // otherwise meet in one conditional expression.
        HidPlatform& platform = recording ? static_cast<HidPlatform&>(recorder) : rig.platform;
        QuietWindow window(platform);
        window.path = path;
        CHidDevice& device = window.Device();
        device.m_VendorID = options.vendorId;
        device.m_ProductID = options.productId;
        device.m_UsagePage = options.usagePage;
        device.m_Usage = options.usage;
        // Exchanges are taken as a difference of two readings, so the counter need not start at 0.
        const unsigned before = rig.firmware->RequestCount();
        state.ResumeTiming();
        // Read after ResumeTiming, so that the cost of the timer calls stays out of seconds. The
        // window, recorder and log are destroyed at the end of the iteration, also outside this
        // measurement.
        const double start = ThreadSeconds();
        UpgradeWorker(window);
        seconds += ThreadSeconds() - start;
        state.PauseTiming();
        exchanges += rig.firmware->RequestCount() - before;
        const bool done = window.completed;
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError("the upgrade did not complete");
            break;
        }
    }
    std::remove(path.c_str());
    ResetProcessState();
    // Without an exchange there is nothing to divide by.
    if (exchanges == 0) return;
    state.counters["exchanges"] = exchanges / static_cast<double>(state.iterations());
    // Total time over total exchanges, so longer runs weigh more: 0.02 s over 4000 exchanges gives
    // 5 us.
    state.counters["us_per_exchange"] = seconds * 1e6 / exchanges;
}
BENCHMARK(BM_UpgradeRecording)->ArgName("recording")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The kestrove-cli upgrade on the console window, against a platform.
bool ConsoleUpgrade(HidPlatform& platform, const std::string& hexPath, const record::RecordedSettings& settings,
                    std::FILE* out) {
    // The reset comes first, so that the recorded settings assigned next are the ones the upgrade
    // sees.
    ResetProcessState();
    ShowDetails = settings.showDetails;
    IgnoreLowBatLevel = settings.ignoreLowBatLevel;
    cli::ConsoleWindow window(platform, out, false);
    CHidDevice& device = window.Device();
    device.m_VendorID = demo::DEMO_VENDOR_ID;
    device.m_ProductID = demo::DEMO_PRODUCT_ID;
    device.m_UsagePage = demo::DEMO_USAGE_PAGE;
    device.m_Usage = demo::DEMO_USAGE;
    window.SetFirmwarePath(hexPath);
    // From here on the order of steps matters: a replay compares the platform calls made with the
    // recorded ones, and a step moved or left out can show up as a difference.
    CheckConnection(window, 1);
    window.Run();
    RegisterHidNotification(window);
    OnUpgradeCommand(window);
    window.Run([&] {
        if (window.WorkerRunning(UpgradeWorker)) return false;
        // Once the worker has stopped, a failed upgrade ends the loop at once. A completed one
        // keeps it going until the window shows a current version, so the reconnection after the
        // upgrade is part of the run.
        return !window.SawLogText("Update Completed!") || !window.CurrentVersion().empty();
    });
    return window.SawLogText("Update Completed!");
}

void BM_ReplayRecordedUpgrade(benchmark::State& state) {
    const bool parse = state.range(0) != 0;
    const std::string file = KESTROVE_SOURCE_DIR "/tests/data/recordings/emulated-upgrade.json";
    // This rig only supplies the HEX file; the upgrade itself runs on the replay platform.
    auto rig = demo::MakeDemoRig(demo::DemoOptions());
    const std::string hex = TempPath("replay");
    rig->WriteHex(hex);
    record::Recording recording;
    std::string error;
    // Loaded once up front in both variants: parse:0 replays this copy throughout, and an
    // unreadable file stops the benchmark before the loop.
    if (!record::LoadRecording(file, recording, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::FILE* out = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        if (parse && !record::LoadRecording(file, recording, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        bool completed = false;
        // The callback assigns completed afresh on each call, so after several attempts the last
        // one decides.
        const record::ReplayOutcome outcome =
            record::ReplayRecording(recording.operations, [&](record::ReplayPlatform& platform) {
                completed = ConsoleUpgrade(platform, hex, recording.settings, out);
            });
        // Both checks are needed: the calls can match the recording while the upgrade still does
        // not report completion.
        if (outcome.difference || !completed) {
            const std::string why = outcome.difference
                                        ? "difference at " + std::to_string(outcome.difference->index) + ": " +
                                              outcome.difference->recorded + " / " + outcome.difference->asked
                                        : "the upgrade did not complete";
            state.SkipWithError(why.c_str());
            break;
        }
        state.counters["operations"] = static_cast<double>(recording.operations.size());
        state.counters["attempts"] = outcome.attempts;
    }
    std::fclose(out);
    std::remove(hex.c_str());
    ResetProcessState();
}
// Wall time is used because the console window runs the upgrade as a worker of its own, which the
// main thread's CPU time may not cover.
BENCHMARK(BM_ReplayRecordedUpgrade)->ArgName("parse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrove
