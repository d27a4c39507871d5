// SPDX-License-Identifier: MIT
// The activity log when it grows long: 100,000 lines appended from a worker thread to the shown
// window, each call waiting until the window thread has added the line and scrolled to it.
// Reports the median time per line over the first and over the last 1,000 lines.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/activity_log_model.h"
#include "app/main_window.h"
#include "emulator/emulated_platform.h"
#include "shell/activity_log.h"

namespace {

double MedianMicros(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double MeanMicros(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

void BM_ActivityLogFromWorker(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0));
    constexpr size_t WINDOW = 1000;
    for (auto _ : state) {
        kestrove::EmulatedPlatform platform;
        kestrove::CKestroveDlg window(platform, "/nonexistent/setting.ini");
        window.show();
        QApplication::processEvents();

        std::vector<double> micros(lines);
        std::atomic<bool> done{false};
        std::thread worker([&] {
            char text[96];
            for (size_t i = 0; i < lines; ++i) {
                std::snprintf(text, sizeof text, "Write block 0x%05zX: 20 21 22 23 24 25 26 27 28 29 2A 2B", i);
                const auto start = std::chrono::steady_clock::now();
                kestrove::AppendLog(window, text, 1);
                micros[i] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            }
            done = true;
            QMetaObject::invokeMethod(
                &window, [] {}, Qt::QueuedConnection);  // wakes the loop below
        });
        while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        worker.join();

        if (window.LogModel().LineCount() != lines) state.SkipWithError("lines were lost");
        const std::vector<double> firstLines(micros.begin(), micros.begin() + WINDOW);
        const std::vector<double> lastLines(micros.end() - WINDOW, micros.end());
        const double first = MedianMicros(firstLines);
        const double last = MedianMicros(lastLines);
        state.counters["first_1000_median_us"] = first;
        state.counters["last_1000_median_us"] = last;
        state.counters["last_over_first"] = last / first;
        // The means include the lines that waited for a batch to reach the list.
        state.counters["first_1000_mean_us"] = MeanMicros(firstLines);
        state.counters["last_1000_mean_us"] = MeanMicros(lastLines);
        state.counters["all_lines_mean_us"] = MeanMicros(micros);
    }
}
BENCHMARK(BM_ActivityLogFromWorker)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
