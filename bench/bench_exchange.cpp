// SPDX-License-Identifier: MIT
// One ExchangeReport round trip against a zero-latency emulated device: what the exchange and the
// platform layer cost on their own, per exchange.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "emulator/device_presets.h"
#include "emulator/emulated_platform.h"
#include "emulator/function_responder.h"
#include "hid/hid_device.h"
#include "protocol/report.h"
#include "protocol/result_codes.h"

namespace kestrove {
namespace {

void BM_ExchangeReport(benchmark::State& state) {
    EmulatedPlatform platform;
    auto responder = MakeFunctionResponder([](const uint8_t* data, size_t, ReportChannel& channel) {
        uint8_t answer[REPORT_LENGTH] = {REPORT_ID_ANSWER, data[1], 0x01};
        channel.SendInputReport(answer, sizeof answer);
    });
    platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0x0001, 0x0003, responder));
    CHidDevice device(platform);
    if (!FindDevice(device, "")) {
        state.SkipWithError("no device");
        return;
    }
    uint8_t request[REPORT_BUFFER_SIZE] = {};
    uint8_t answer[REPORT_BUFFER_SIZE];
    request[1] = 0x25;
    for (auto _ : state) {
        int result = ExchangeReport(device, request, answer);
        if (result != RESULT_OK) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(answer);
        // The recorder keeps every report; keep its lists from growing without bound.
        if ((state.iterations() & 0x3FFF) == 0) {
            state.PauseTiming();
            platform.ClearRecords();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExchangeReport);

// The exchange's own share of that: the not-connected early return, for scale.
void BM_ExchangeReportNotConnected(benchmark::State& state) {
    EmulatedPlatform platform;
    CHidDevice device(platform);
    uint8_t request[REPORT_BUFFER_SIZE] = {};
    uint8_t answer[REPORT_BUFFER_SIZE];
    for (auto _ : state) benchmark::DoNotOptimize(ExchangeReport(device, request, answer));
}
BENCHMARK(BM_ExchangeReportNotConnected);

}  // namespace
}  // namespace kestrove
