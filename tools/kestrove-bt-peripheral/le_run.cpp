// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/le_run.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "emulator/boot_check.h"
#include "protocol/commands.h"

namespace kestrove::btperipheral {

namespace {

// The bus's own time-outs (its calls' answers) are looked at this often at least.
constexpr int MAX_WAIT_MS = 200;

// The monotonic clock keeps due times valid when the wall clock is set. Whole seconds and
// nanoseconds are each cut to milliseconds: 12 s and 345678901 ns give 12345.
uint64_t NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// Closes the bus on each way out of RunLePeripheral. It is declared there before the LePeripheral
// that holds the raw pointer, so it is destroyed after it.
struct SystemBus {
    sd_bus* bus = nullptr;
    ~SystemBus() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

// A time already reached gives 0, one 50 ms ahead gives 50, one 5000 ms ahead gives 200. The
// comparison is made in 64 bits, so the cast to int sees small values only.
int WaitMs(uint64_t due, uint64_t now) {
    if (due <= now) return 0;
    return due - now < uint64_t(MAX_WAIT_MS) ? int(due - now) : MAX_WAIT_MS;
}

void PrintStats(const HidpStats& stats, const std::function<void(const std::string&)>& print) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "ended: %u requests, %u answers, %u lost answers, %u refused, %u links, %u power-ups",
                  stats.outputReports, stats.answers, stats.lostAnswers, stats.refused, stats.links, stats.powerUps);
    print(line);
}

}  // namespace

int RunLePeripheral(const LeIdentity& identity, const BdAddress& local, std::shared_ptr<DeviceFirmware> firmware,
                    const HidpOptions& options, bool resetDropsLink, int signalFd,
                    const std::function<void(const std::string&)>& print) {
    SystemBus system;
    const int r = sd_bus_open_system(&system.bus);
    if (r < 0) {
        std::fprintf(stderr, "kestrove-bt-peripheral: no system bus: %s\n", std::strerror(-r));
        return 1;
    }
    // The reports need the peripheral and the peripheral needs the reports, so the callback goes
    // through this pointer. While it is null, notifications return false.
    LePeripheral* peripheral = nullptr;
    HogReports reports([&peripheral](uint8_t id, const std::vector<uint8_t>& value) {
        return peripheral && peripheral->NotifyInput(id, value);
    });
    HidpDevice device(firmware, reports, options, print);
    reports.SetDevice(&device);
    LePeripheral le(system.bus, identity, local, reports, device, print);
    peripheral = &le;
    if (resetDropsLink)
        firmware->SetRequestObserver([&device](const DeviceRequest& request) {
            if (request.command == CMD_RESET) device.DropLinkNow();
        });
    device.SetPowerUpHook([&] { print("power-up: boots " + DescribeBoot(firmware->LastBoot())); });
    print("LE on " + identity.adapterPath);
    device.PowerUp(NowMs());

    for (;;) {
        const uint64_t now = NowMs();
        device.RunDue(now);
        le.RunDue(now);
        // Taken after both RunDue calls, which may open or close sockets.
        std::vector<pollfd> fds = le.PollFds();
        fds.push_back({sd_bus_get_fd(system.bus), short(sd_bus_get_events(system.bus)), 0});
        // Stays the last entry: the check below finds it with back(), however many sockets come
        // before it.
        fds.push_back({signalFd, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), WaitMs(device.NextDue(), NowMs()));
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "kestrove-bt-peripheral: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (ready > 0 && (fds.back().revents & POLLIN)) break;
        if (ready > 0) le.HandlePoll(fds, NowMs());
        // Runs after a time-out too, since the bus's own time-outs are handled here. Each call
        // does one piece of work, so it is repeated until none is left.
        while (sd_bus_process(system.bus, nullptr) > 0) {}
    }
    PrintStats(device.Stats(), print);
    return 0;
}

}  // namespace kestrove::btperipheral
