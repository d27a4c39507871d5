// SPDX-License-Identifier: MIT
// A whole NVM type 1 upgrade (SS at 0x0000, DS location 0x3000) against the emulated device.
//  - BM_UpgradeZeroLatency/<details>: a device that answers at once, waits only recorded. Counters, in
//    thread CPU time: us_per_exchange (everything: worker, commands, exchange, emulated platform and
//    device), own_us_per_exchange (less the time inside the emulated device's firmware, which stands
//    in for the real device).
//  - BM_UpgradeRealTime: a device taking 15 ms per exchange, real waits, details on. Counter:
//    over_lower_bound = measured time / (exchanges x 15 ms + the fixed waits of 5400 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emulator/device_presets.h"
#include "emulator/emulated_rig.h"
#include "hid/hid_device.h"
#include "shell/main_window_ops.h"
#include "shell/process_state.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove {
namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread: with a virtual clock the worker and the emulated device both run on
// it, so other processes on the machine do not count.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The window as the worker sees it, doing as little as a window can: keeps the log lines.
class QuietWindow : public MainWindowOps {
public:
    explicit QuietWindow(HidPlatform& platform) : device_(platform) {}
    std::string path;
    std::vector<std::string> lines;
    bool completed = false;

    void AddLogLine(const std::string& line) override { lines.push_back(line); }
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
    void StartWorker(WorkerEntry) override {}
    void WatchDeviceBroadcasts(int) override {}
    CHidDevice& Device() override { return device_; }

private:
    CHidDevice device_;
};

// Passes everything to the device firmware and adds up the time spent there.
class TimedResponder : public Responder {
public:
    explicit TimedResponder(std::shared_ptr<Responder> inner) : inner_(std::move(inner)) {}
    void OnOutputReport(const uint8_t* data, size_t length, ReportChannel& channel) override {
        const double start = ThreadSeconds();
        inner_->OnOutputReport(data, length, channel);
        inside += ThreadSeconds() - start;
    }
    void OnPowerUp() override { inner_->OnPowerUp(); }
    double inside = 0;  // thread CPU seconds inside the firmware

private:
    std::shared_ptr<Responder> inner_;
};

std::string HexPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kestrove_bench_" + name + "_" + std::to_string(::getpid()) +
           ".hex";
}

// One rig whose device is brought back to the running firmware before each upgrade.
class UpgradeBench {
public:
    explicit UpgradeBench(EmulatedClock clock, const char* name) : rig_(Options(clock)), path_(HexPath(name)) {
        rig_.WriteHex(path_);
        memory_ = rig_.firmware->Memory();
        timed_ = std::make_shared<TimedResponder>(rig_.firmware);
        const RigOptions& o = rig_.options;
        device_ = rig_.platform.Attach(MakeCommandDevice(o.vendorId, o.productId, o.usagePage, o.usage, timed_));
    }
    ~UpgradeBench() { std::remove(path_.c_str()); }

    void Restore() {
        if (rig_.platform.IsAttached(device_)) rig_.platform.Detach(device_);
        rig_.firmware->WriteMemory(0, memory_.data(), memory_.size());
        rig_.platform.Reattach(device_);
        rig_.platform.ClearRecords();
        rig_.firmware->ClearRequests();
        timed_->inside = 0;
        ResetProcessState();
    }

    // One upgrade; false when it did not complete.
    bool Run(int details, unsigned& exchanges) {
        ShowDetails = details;
        QuietWindow window(rig_.platform);
        window.path = path_;
        const unsigned before = rig_.firmware->RequestCount();
        UpgradeWorker(window);
        exchanges = rig_.firmware->RequestCount() - before;
        return window.completed && rig_.Boots(rig_.options.fileVersion);
    }

    EmulatedPlatform& Platform() { return rig_.platform; }
    double InsideDevice() const { return timed_->inside; }

private:
    static RigOptions Options(EmulatedClock clock) {
        RigOptions o;
        o.layout = RigLayout::Type1Ss0000(0x3000);
        o.clock = clock;
        o.attach = false;
        return o;
    }

    EmulatedRig rig_;
    std::string path_;
    std::vector<uint8_t> memory_;
    std::shared_ptr<TimedResponder> timed_;
    EmulatedPlatform::DeviceId device_ = 0;
};

void BM_UpgradeZeroLatency(benchmark::State& state) {
    UpgradeBench bench(EmulatedClock::Virtual, "zero");
    double seconds = 0, deviceSeconds = 0, exchangesTotal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.Restore();
        state.ResumeTiming();
        const double start = ThreadSeconds();
        unsigned exchanges = 0;
        const bool done = bench.Run(static_cast<int>(state.range(0)), exchanges);
        seconds += ThreadSeconds() - start;
        if (!done) {
            state.SkipWithError("the upgrade did not complete");
            break;
        }
        deviceSeconds += bench.InsideDevice();
        exchangesTotal += exchanges;
    }
    if (exchangesTotal == 0) return;
    state.counters["exchanges"] = exchangesTotal / static_cast<double>(state.iterations());
    state.counters["us_per_exchange"] = seconds * 1e6 / exchangesTotal;
    state.counters["own_us_per_exchange"] = (seconds - deviceSeconds) * 1e6 / exchangesTotal;
    ResetProcessState();
}
BENCHMARK(BM_UpgradeZeroLatency)->ArgName("details")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr uint32_t LATENCY_MS = 15;
constexpr double FIXED_WAITS_MS = 100 + 100 + 200 + 500 + 500 + 3000 + 1000;

void BM_UpgradeRealTime(benchmark::State& state) {
    UpgradeBench bench(EmulatedClock::RealTime, "real");
    bench.Platform().SetReportLatency(LATENCY_MS);
    for (auto _ : state) {
        state.PauseTiming();
        bench.Restore();
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        unsigned exchanges = 0;
        const bool done = bench.Run(1, exchanges);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!done) {
            state.SkipWithError("the upgrade did not complete");
            break;
        }
        const double bound = exchanges * static_cast<double>(LATENCY_MS) + FIXED_WAITS_MS;
        state.counters["exchanges"] = exchanges;
        state.counters["lower_bound_s"] = bound / 1000.0;
        state.counters["over_lower_bound"] = ms / bound;
    }
    ResetProcessState();
}
BENCHMARK(BM_UpgradeRealTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kestrove
