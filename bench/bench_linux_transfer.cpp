// SPDX-License-Identifier: MIT
// One write/read pair of the Linux layer over a SOCK_SEQPACKET socket pair standing in for a hidraw
// node. The device side runs in the same thread (answers at once), so the figures are the cost of the
// calls themselves; BM_RawSocketPair is the floor: the same reports moved with bare send/recv.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "hid/linux/hidraw_transfer.h"
#include "hid/linux/linux_hid_platform.h"

namespace {

using kestrove::HidCollectionInfo;
using kestrove::TransferResult;
using kestrove::hidraw::InputReportFilter;
using kestrove::hidraw::LinuxHidPlatform;
using kestrove::hidraw::ReportStream;

constexpr size_t REPORT = 42;

struct Pair {
    int node = -1, device = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
        node = fds[0];
        device = fds[1];
        ::fcntl(node, F_SETFL, ::fcntl(node, F_GETFL) | O_NONBLOCK);
    }
    ~Pair() {
        if (node >= 0) ::close(node);
        if (device >= 0) ::close(device);
    }
};

std::vector<uint8_t> Report(uint8_t id) {
    std::vector<uint8_t> r(REPORT, 0x5A);
    r[0] = id;
    return r;
}

// The device takes the request and answers with the given reports.
bool DeviceAnswers(int device, const std::vector<std::vector<uint8_t>>& answers) {
    uint8_t request[64];
    if (::recv(device, request, sizeof request, 0) != static_cast<ssize_t>(REPORT)) return false;
    for (const auto& a : answers)
        if (::send(device, a.data(), a.size(), 0) != static_cast<ssize_t>(a.size())) return false;
    return true;
}

HidCollectionInfo CommandCollection() {
    HidCollectionInfo c;
    c.usagePage = 0xFF00;
    c.usage = 1;
    c.inputReportByteLength = 42;
    c.outputReportByteLength = 42;
    c.inputReportIds = {0xB1};
    c.outputReportIds = {0xB2};
    return c;
}

void BM_RawSocketPair(benchmark::State& state) {
    Pair pair;
    const auto request = Report(0xB2);
    const auto answer = Report(0xB1);
    uint8_t buffer[50];
    for (auto _ : state) {
        ::send(pair.node, request.data(), REPORT, MSG_NOSIGNAL);
        DeviceAnswers(pair.device, {answer});
        benchmark::DoNotOptimize(::recv(pair.node, buffer, REPORT, 0));
    }
}
BENCHMARK(BM_RawSocketPair);

void BM_ReportStreamExchange(benchmark::State& state) {
    Pair pair;
    ReportStream stream(pair.node, InputReportFilter::Numbered({0xB1}));
    const auto request = Report(0xB2);
    const auto answer = Report(0xB1);
    uint8_t buffer[50];
    for (auto _ : state) {
        if (stream.Write(request.data(), REPORT, 2000) != TransferResult::Completed) state.SkipWithError("write");
        DeviceAnswers(pair.device, {answer});
        if (stream.Read(buffer, REPORT, 1000) != TransferResult::Completed) state.SkipWithError("read");
    }
}
BENCHMARK(BM_ReportStreamExchange);

// The same through the platform's handle table, as ExchangeReport calls it.
void BM_PlatformExchange(benchmark::State& state) {
    Pair pair;
    LinuxHidPlatform platform;
    const kestrove::HidHandle handle = platform.AdoptReadWrite(pair.node, CommandCollection(), true);
    pair.node = -1;
    const auto request = Report(0xB2);
    const auto answer = Report(0xB1);
    uint8_t buffer[50];
    for (auto _ : state) {
        if (platform.Write(handle, request.data(), REPORT, 2000) != TransferResult::Completed)
            state.SkipWithError("write");
        DeviceAnswers(pair.device, {answer});
        if (platform.Read(handle, buffer, REPORT, 1000) != TransferResult::Completed) state.SkipWithError("read");
    }
    platform.Close(handle);
}
BENCHMARK(BM_PlatformExchange);

// Three key reports of another collection arrive ahead of each answer and are discarded.
void BM_PlatformExchangeBehindKeyReports(benchmark::State& state) {
    Pair pair;
    LinuxHidPlatform platform;
    const kestrove::HidHandle handle = platform.AdoptReadWrite(pair.node, CommandCollection(), true);
    pair.node = -1;
    const auto request = Report(0xB2);
    std::vector<uint8_t> key(9, 0);
    key[0] = 0x01;
    const auto answer = Report(0xB1);
    uint8_t buffer[50];
    for (auto _ : state) {
        platform.Write(handle, request.data(), REPORT, 2000);
        DeviceAnswers(pair.device, {key, key, key, answer});
        if (platform.Read(handle, buffer, REPORT, 1000) != TransferResult::Completed) state.SkipWithError("read");
    }
    platform.Close(handle);
}
BENCHMARK(BM_PlatformExchangeBehindKeyReports);

// A device on its own thread: the full round trip with both wake-ups.
void BM_PlatformRoundTripToDeviceThread(benchmark::State& state) {
    Pair pair;
    LinuxHidPlatform platform;
    const kestrove::HidHandle handle = platform.AdoptReadWrite(pair.node, CommandCollection(), true);
    pair.node = -1;
    const int device = pair.device;
    std::thread responder([device] {
        const auto answer = Report(0xB1);
        while (DeviceAnswers(device, {answer})) {}
    });
    const auto request = Report(0xB2);
    uint8_t buffer[50];
    for (auto _ : state) {
        platform.Write(handle, request.data(), REPORT, 2000);
        if (platform.Read(handle, buffer, REPORT, 1000) != TransferResult::Completed) state.SkipWithError("read");
    }
    platform.Close(handle);  // the device sees the end of the pair and stops
    responder.join();
}
BENCHMARK(BM_PlatformRoundTripToDeviceThread)->UseRealTime();

}  // namespace
