// SPDX-License-Identifier: MIT
// kestrove-cli upgrading N emulated devices at once, each its own run on its own thread.
//  - BM_ManyDevicesRealTime/N: devices taking 15 ms per exchange, real waits. Counters: wall_s (all N
//    upgraded and confirmed), over_one = wall time of N / wall time of one (the N = 1 case runs first),
//    own_us_per_exchange = process CPU time less the time inside the devices' firmware, per exchange.
//  - BM_ManyDevicesZeroLatency/N: devices that answer at once (virtual clock): the same CPU figure
//    without the real waits.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/runs/run_devices.h"
#include "demo/demo_rig.h"
#include "emulator/device_presets.h"
#include "shell/process_state.h"

namespace kestrove::cli {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t LATENCY_MS = 15;

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Passes everything to the device firmware and adds up the thread CPU time spent there (one device's
// requests come from its own run's thread).
class TimedResponder : public Responder {
public:
    explicit TimedResponder(std::shared_ptr<Responder> inner) : inner_(std::move(inner)) {}
    void OnOutputReport(const uint8_t* data, size_t length, ReportChannel& channel) override {
        const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        inner_->OnOutputReport(data, length, channel);
        inside += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }
    void OnPowerUp() override { inner_->OnPowerUp(); }
    double inside = 0;

private:
    std::shared_ptr<Responder> inner_;
};

// Counts the results, shows nothing.
class QuietOutput : public RunOutput {
public:
    void Log(const DeviceTag&, const std::string&) override {}
    void Status(const DeviceTag&, const std::string&) override {}
    void Progress(const DeviceTag&, uint32_t, uint32_t) override {}
    void Result(const RunRecord&) override {}
    void Summary(const std::vector<RunRecord>&) override {}
};

struct Station {
    std::shared_ptr<EmulatedRig> rig;
    std::vector<std::shared_ptr<DeviceFirmware>> firmwares;
    std::vector<std::shared_ptr<TimedResponder>> timed;
    std::string hexPath;
};

std::unique_ptr<Station> MakeStation(EmulatedClock clock, size_t count) {
    auto station = std::make_unique<Station>();
    demo::DemoOptions options;
    options.attach = false;
    options.clock = clock;
    station->rig = demo::MakeDemoRig(options);
    station->rig->platform.SetReportLatency(clock == EmulatedClock::RealTime ? LATENCY_MS : 0);
    station->hexPath = "/tmp/kestrove_bench_many_" + std::to_string(::getpid()) + ".hex";
    station->rig->WriteHex(station->hexPath);
    for (size_t i = 0; i < count; ++i) {
        RigOptions o = demo::DemoRigOptions(options);
        o.layout = i % 2 ? RigLayout::Type1Ss1000(0x3000) : RigLayout::Type1Ss0000(0x3000);
        o.bdAddress[4] = static_cast<uint8_t>(i >> 8);
        o.bdAddress[5] = static_cast<uint8_t>(i);
        auto firmware = MakeRigFirmware(o);
        firmware->SetRebootAwayMs(500);
        auto timed = std::make_shared<TimedResponder>(firmware);
        station->rig->platform.Attach(MakeCommandDevice(o.vendorId, o.productId, o.usagePage, o.usage, timed));
        station->firmwares.push_back(firmware);
        station->timed.push_back(timed);
    }
    return station;
}

// One round: every device upgraded and confirmed. Exchanges and the firmware's CPU seconds added up.
bool RunStation(Station& station, double& exchanges, double& insideSeconds) {
    const DeviceCriteria criteria{demo::DEMO_VENDOR_ID, demo::DEMO_PRODUCT_ID, demo::DEMO_USAGE_PAGE, demo::DEMO_USAGE};
    std::vector<FoundDevice> found;
    if (!FindMatchingDevices(station.rig->platform, criteria, found) || found.size() != station.firmwares.size())
        return false;
    std::vector<unsigned> before;
    for (auto& firmware : station.firmwares) before.push_back(firmware->RequestCount());
    QuietOutput output;
    RunSettings settings;
    settings.firmwarePath = station.hexPath;
    const auto records = RunDevices(station.rig->platform, criteria, found, RunKind::Upgrade, settings, output);
    for (size_t i = 0; i < station.firmwares.size(); ++i) {
        exchanges += station.firmwares[i]->RequestCount() - before[i];
        insideSeconds += station.timed[i]->inside;
    }
    return CombinedExit(records) == 0;
}

void Measure(benchmark::State& state, EmulatedClock clock, double* wallOfOne) {
    const size_t count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ResetProcessState();
        auto station = MakeStation(clock, count);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const double cpuStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        double exchanges = 0, inside = 0;
        const bool ok = RunStation(*station, exchanges, inside);
        const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        std::remove(station->hexPath.c_str());
        if (!ok) {
            state.SkipWithError("not every device was upgraded and confirmed");
            break;
        }
        state.counters["exchanges"] = exchanges;
        state.counters["wall_s"] = wall;
        state.counters["own_us_per_exchange"] = (cpu - inside) * 1e6 / exchanges;
        if (wallOfOne) {
            if (count == 1) *wallOfOne = wall;
            if (*wallOfOne > 0) state.counters["over_one"] = wall / *wallOfOne;
        }
    }
}

double realWallOfOne = 0;

void BM_ManyDevicesRealTime(benchmark::State& state) { Measure(state, EmulatedClock::RealTime, &realWallOfOne); }
BENCHMARK(BM_ManyDevicesRealTime)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ManyDevicesZeroLatency(benchmark::State& state) { Measure(state, EmulatedClock::Virtual, nullptr); }
BENCHMARK(BM_ManyDevicesZeroLatency)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrove::cli
