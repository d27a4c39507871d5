// SPDX-License-Identifier: MIT
// kestrove-uhid: the emulated device on a real kernel. Creates it through /dev/uhid (bus Bluetooth, the
// ids of setting.ini), answers its command reports with the emulated firmware, types a key now and
// then, and leaves and comes back when the firmware reboots. Runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator/firmware_builder.h"
#include "settings/settings.h"
#include "tools/kestrove-uhid/uhid_device.h"
#include "tools/kestrove-uhid/uhid_firmware.h"

namespace {

using namespace kestrove;
using namespace kestrove::uhid;

// Written to stdout for --help and to stderr for an unknown option or a missing value. A bad value
// prints its own line only.
void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: kestrove-uhid [OPTIONS]\n"
                 "  Creates the emulated device through /dev/uhid and answers it until SIGINT or SIGTERM.\n"
                 "  --settings FILE     read the ids from FILE (default: setting.ini beside the program)\n"
                 "  --vid HEX, --pid HEX, --usage-page HEX, --usage HEX\n"
                 "                      override a value of the settings file\n"
                 "  --collections LIST  keyboard,command (default), command,keyboard or command: the\n"
                 "                      top-level collections in that order (command alone types no keys)\n"
                 "%s"
                 "  --type-keys MS      type a key (F24: a press, then a release) every MS milliseconds\n"
                 "  --key-rate N        type N key reports a second instead (bursts where the loop is late)\n"
                 "  --latency MS        answer each request after MS milliseconds\n"
                 "  --leave-delay MS    on a reboot, from the last answer until the device goes (default 100)\n"
                 "  --reboot-in-place   a reboot keeps the device on its node: it answers nothing for the\n"
                 "                      reboot time, then runs the firmware it boots (no removal, no arrival)\n"
                 "  --uhid PATH         the uhid device file (default /dev/uhid)\n"
                 "  --write-hex FILE    write the HEX file of the built-in firmware (--layout, --version,\n"
                 "                      --device-id) to FILE and end\n",
                 FIRMWARE_OPTIONS_HELP);
}

// Monotonic, so a change of the wall clock does not disturb due times. 3 s and 7999999 ns give
// 3007, as the part of a millisecond is dropped.
uint64_t NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// The flush brings each line out at once even when stdout is a pipe or a file.
void Print(const std::string& line) {
    std::printf("kestrove-uhid: %s\n", line.c_str());
    std::fflush(stdout);
}

// Hands the device's events to the kernel. It borrows the descriptor, so whoever opened it must
// keep it open while the writer is in use and close it afterwards.
class FileEventWriter final : public EventWriter {
public:
    explicit FileEventWriter(int fd) : fd_(fd) {}
    bool WriteEvent(const Event& event) override {
        for (;;) {
            // One write carries one whole event. A signal that interrupts it is met with another
            // try; any other error or a short write gives false, with errno left for the caller's
            // message.
            const ssize_t n = ::write(fd_, &event, sizeof event);
            if (n == static_cast<ssize_t>(sizeof event)) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

private:
    int fd_;
};

// Prints the bytes in the order of the array, first byte first: 17 characters, which fit the
// buffer with room to spare.
std::string AddressText(const std::array<uint8_t, 6>& a) {
    char text[24];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string settingsPath, writeHex, uhidPath = "/dev/uhid";
    bool haveVid = false, havePid = false, havePage = false, haveUsage = false;
    DeviceOptions device;
    FirmwareOptions firmware;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        // Handled before the check for a value, as this option has none and may be the last
        // argument.
        if (arg == "--reboot-in-place") {
            device.rebootInPlace = true;
            continue;
        }
        // All options left take a value, so an unknown name at the end of the line is reported
        // here as well.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kestrove-uhid: unknown option or missing value: %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        // The four id options set their have flag and ok from the same parse, and the flag later
        // keeps the settings file from replacing the value. When an option is repeated, the last
        // one counts.
        if (arg == "--settings")
            settingsPath = value;
        else if (arg == "--vid")
            ok = haveVid = ParseHex16(value, device.vendorId);
        else if (arg == "--pid")
            ok = havePid = ParseHex16(value, device.productId);
        else if (arg == "--usage-page")
            ok = havePage = ParseHex16(value, device.usagePage);
        else if (arg == "--usage")
            ok = haveUsage = ParseHex16(value, device.usage);
        else if (arg == "--collections")
            ok = ParseCollectionOrder(value, device.collections);
        else if (ParseFirmwareOption(arg, value, firmware, ok))
            device.name = firmware.name;
        else if (arg == "--type-keys")
            ok = ParseMs(value, device.keyIntervalMs);
        else if (arg == "--key-rate")
            ok = ParseMs(value, device.keysPerSecond) && device.keysPerSecond <= 100000;
        else if (arg == "--latency")
            ok = ParseMs(value, device.latencyMs);
        else if (arg == "--leave-delay")
            ok = ParseMs(value, device.leaveDelayMs);
        else if (arg == "--uhid")
            uhidPath = value;
        else if (arg == "--write-hex")
            writeHex = value;
        else {
            std::fprintf(stderr, "kestrove-uhid: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "kestrove-uhid: bad value for %s: %s\n", arg.c_str(), value);
            return 2;
        }
    }

    // Tested after the loop, since --collections may follow the key options. It also holds before
    // --write-hex, which would otherwise end the program first.
    if (device.collections == CollectionOrder::CommandOnly && (device.keyIntervalMs > 0 || device.keysPerSecond > 0)) {
        std::fprintf(stderr, "kestrove-uhid: a device without its keyboard collection types no keys\n");
        return 2;
    }

    // Ends the program before the settings file is read or the uhid file opened, so it works
    // without either. Only the layout, version and device id matter here.
    if (!writeHex.empty()) {
        const BuiltFirmware built = BuildLayoutFirmware(firmware.layout, firmware.version, firmware.deviceId);
        if (!WriteHexFile(built, writeHex)) {
            std::fprintf(stderr, "kestrove-uhid: cannot write %s\n", writeHex.c_str());
            return 1;
        }
        return 0;
    }

    // The ids: options first, then the settings file the program itself reads.
    if (!(haveVid && havePid && havePage && haveUsage)) {
        // Remembered before the default path is filled in, because the two cases differ: an
        // unreadable file named by the user is an error, an unreadable default one leaves the
        // built-in ids in place with a note.
        const bool explicitPath = !settingsPath.empty();
        if (!explicitPath) settingsPath = DefaultSettingsPath();
        uint16_t vid = 0, pid = 0, page = 0, usage = 0;
        if (ReadSettings(settingsPath, vid, pid, page, usage)) {
            // The file fills in only what no option gave: with --vid alone, the product id, usage
            // page and usage come from the file. With all four given it is not read at all.
            if (!haveVid) device.vendorId = vid;
            if (!havePid) device.productId = pid;
            if (!havePage) device.usagePage = page;
            if (!haveUsage) device.usage = usage;
        } else if (explicitPath) {
            std::fprintf(stderr, "kestrove-uhid: cannot read %s\n", settingsPath.c_str());
            return 1;
        } else {
            Print("no readable " + settingsPath + ": the built-in ids");
        }
    }

    std::string error;
    std::shared_ptr<DeviceFirmware> deviceFirmware = MakeDeviceFirmware(firmware, error);
    if (!deviceFirmware) {
        std::fprintf(stderr, "kestrove-uhid: %s\n", error.c_str());
        return 1;
    }
    device.uniq = AddressText(firmware.bdAddress);

    // Opened only after the options, ids and firmware have proved usable. Both directions are
    // needed: the writer sends the device's events and the loop reads the kernel's.
    const int fd = ::open(uhidPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "kestrove-uhid: cannot open %s: %s\n", uhidPath.c_str(), std::strerror(errno));
        return 1;
    }

    // SIGINT and SIGTERM arrive through a descriptor, so the loop cannot miss them between two polls.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before signalfd: a signal that is not blocked takes its default action and ends
    // the process, so Destroy and the statistics would be skipped.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        std::fprintf(stderr, "kestrove-uhid: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    FileEventWriter writer(fd);
    UhidDevice uhidDevice(device, deviceFirmware, writer, Print);
    // Set before Create, so no power-up can come before the hook.
    uhidDevice.SetPowerUpHook([&] { Print("power-up: boots " + DescribeBoot(deviceFirmware->LastBoot())); });
    // The errno printed on failure is the one WriteEvent left behind when the write failed.
    if (!uhidDevice.Create(NowMs())) {
        std::fprintf(stderr, "kestrove-uhid: %s refused the device: %s\n", uhidPath.c_str(), std::strerror(errno));
        return 1;
    }

    int status = 0;
    static Event event;  // 4 KiB: not on the stack
    for (;;) {
        const uint64_t now = NowMs();
        // Asked for in each round, since the events and RunDue of the last round may have changed
        // it.
        const uint64_t due = uhidDevice.NextDue();
        // -1 waits without limit when nothing is due, 0 does not wait for a time already reached,
        // and otherwise the rest is waited for: due 5250 at now 5000 gives 250. Larger rests are
        // cut to INT_MAX, which only makes the loop wake early and compute again.
        const int timeout = due == NEVER ? -1
                            : due <= now ? 0
                                         : static_cast<int>(std::min<uint64_t>(due - now, INT_MAX));
        pollfd fds[2] = {{fd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        // After an interrupted poll, ready is -1, the tests for ready > 0 are passed over and the
        // due work still runs.
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "kestrove-uhid: poll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        // Comes first, so a stop request wins over events that are waiting.
        if (ready > 0 && (fds[1].revents & POLLIN)) break;
        // poll reports these three without being asked for them. Left alone they would make every
        // poll return at once and turn the loop into a busy one.
        if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            std::fprintf(stderr, "kestrove-uhid: %s failed\n", uhidPath.c_str());
            status = 1;
            break;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // The buffer is used again for each event; cleared, it holds zeros and not the last
            // event's bytes wherever a read is shorter than the whole.
            std::memset(&event, 0, sizeof event);
            const ssize_t n = ::read(fd, &event, sizeof event);
            // The type is the least an event must bring to be told apart; a shorter read is
            // dropped. EINTR and EAGAIN are no failures and lead on to the next round.
            if (n >= static_cast<ssize_t>(sizeof event.type))
                uhidDevice.HandleEvent(event, NowMs());
            else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                std::fprintf(stderr, "kestrove-uhid: read: %s\n", std::strerror(errno));
                status = 1;
                break;
            }
        }
        // Runs in each completed round, after the event and with a fresh time, so work that the
        // event made due at once need not wait for another poll.
        uhidDevice.RunDue(NowMs());
    }

    // Also reached after a failed poll or read. It runs while the descriptor its writer uses is
    // still open, and before the statistics are taken.
    uhidDevice.Destroy();
    const DeviceStats stats = uhidDevice.Stats();
    char line[200];
    std::snprintf(line, sizeof line, "ended: %u requests, %u answers, %u key reports, %u creations",
                  stats.outputReports, stats.answers, stats.keyReports, stats.creates);
    Print(line);
    ::close(signalFd);
    ::close(fd);
    // 0 when a signal ended the loop, 1 when the poll or the uhid file failed.
    return status;
}
