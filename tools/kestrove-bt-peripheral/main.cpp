// SPDX-License-Identifier: MIT
// kestrove-bt-peripheral: the emulated device as a Bluetooth HID peripheral over BR/EDR, on one controller
// of the machine. Its SDP records (HID and PnP information) go to bluetoothd; it owns the HID control and
// interrupt channels on its controller's address and speaks HIDP on them with the emulated firmware.
// A reboot drops the link; the device comes back running what its memory boots and reconnects to its host
// when its record says it does. Runs until SIGINT or SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/boot_check.h"
#include "protocol/commands.h"
#include "settings/settings.h"
#include "tools/kestrove-bt-peripheral/hidp_device.h"
#include "tools/kestrove-bt-peripheral/hidp_link.h"
#include "tools/kestrove-bt-peripheral/le_run.h"
#include "tools/kestrove-bt-peripheral/profile_registration.h"
#include "tools/kestrove-bt-peripheral/sdp_record.h"
#include "tools/kestrove-uhid/uhid_firmware.h"
#include "tools/kestrove-uhid/uhid_report_descriptor.h"

namespace {

using namespace kestrove;
using namespace kestrove::btperipheral;

// Goes to stdout for --help and to stderr after a bad command line. The last placeholder takes the
// help of the options that ParseFirmwareOption handles.
void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: kestrove-bt-peripheral --address BDADDR [OPTIONS]\n"
                 "  The emulated device as a Bluetooth HID peripheral on the controller with that address\n"
                 "  (it reports the same address). Start it before bluetoothd: it owns the HID channels there.\n"
                 "  --host BDADDR       the host it reconnects to (default: the last one to connect)\n"
                 "  --reconnect yes|no  whether it reconnects by itself (HIDReconnectInitiate, default yes)\n"
                 "  --connectable yes|no  whether it takes the host's connection after its first link\n"
                 "                      (HIDNormallyConnectable, default no)\n"
                 "  --settings FILE     read the ids from FILE (default: setting.ini beside the program)\n"
                 "  --power-cut-at K    the power goes as request K is carried out (counted from the start)\n"
                 "  --power-cut-away MS how long the power stays off (default 2000)\n"
                 "  --reset-drops-link yes|no  on the reset request, the link drops before the answer leaves\n"
                 "                      (default no)\n"
                 "  --leave-delay MS    on a reboot, from the last answer until the link drops (default 100)\n"
                 "  --transport bredr|le  HID over BR/EDR (default) or HID over GATT (LE) behind bluetoothd\n"
                 "  --adapter hciN      LE: the adapter of its controller (bluetoothd must be running)\n"
                 "  --collections LIST  keyboard,command (default), command,keyboard or command: the\n"
                 "                      top-level collections of its report descriptor, in that order\n"
                 "%s",
                 uhid::FIRMWARE_OPTIONS_HELP);
}

// Takes exactly the two lower-case words. On any other text, such as "Yes", it returns false and
// leaves value as it was.
bool ParseYesNo(const char* text, bool& value) {
    const std::string t = text;
    if (t != "yes" && t != "no") return false;
    value = t == "yes";
    return true;
}

// Milliseconds of the monotonic clock, the one time base of the loop's due times: setting the wall
// clock neither fires nor delays them.
uint64_t NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// Flushes after each line, because stdout is fully buffered when it is a pipe or a file and a
// reader would otherwise see the lines late.
void Print(const std::string& line) {
    std::printf("kestrove-bt-peripheral: %s\n", line.c_str());
    std::fflush(stdout);
}

struct Options {
    uhid::FirmwareOptions firmware;
    HidpOptions hidp;
    PeripheralOptions peripheral;
    std::string settingsPath;
    // 0 stands for no power cut. ParseOptions refuses an explicit 0, so the two cannot be
    // confused.
    unsigned powerCutAt = 0;
    bool resetDropsLink = false;
    bool le = false;
    std::string adapter;
    uhid::CollectionOrder collections = uhid::CollectionOrder::KeyboardThenCommand;
};

// 0: parsed; 1: help given; 2: a bad command line.
int ParseOptions(int argc, char** argv, Options& o) {
    bool haveAddress = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 1;
        }
        // Every option but the help takes a value, so a last argument without one ends here,
        // whether its name is known or not.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kestrove-bt-peripheral: unknown option or missing value: %s\n", arg.c_str());
            return 2;
        }
        // Takes the next argument whatever it looks like: in "--host --reconnect" the text
        // "--reconnect" is parsed as the host's address and refused.
        const char* value = argv[++i];
        bool ok = true;
        uint32_t number = 0;
        // The return value says whether the option is one of the firmware's, and ok whether its
        // value was good. A bad --address therefore sets haveAddress but still ends at the check
        // of ok below.
        if (uhid::ParseFirmwareOption(arg, value, o.firmware, ok))
            haveAddress = haveAddress || arg == "--address";
        else if (arg == "--host")
            ok = o.peripheral.haveHost = uhid::ParseAddress(value, o.peripheral.host);
        else if (arg == "--reconnect")
            ok = ParseYesNo(value, o.peripheral.reconnect);
        else if (arg == "--connectable")
            ok = ParseYesNo(value, o.peripheral.connectable);
        else if (arg == "--settings")
            o.settingsPath = value;
        else if (arg == "--power-cut-at") {
            // A failed parse stops before the comparison. Request numbers start at 1.
            ok = uhid::ParseMs(value, number) && number > 0;
            o.powerCutAt = number;
        } else if (arg == "--power-cut-away")
            ok = uhid::ParseMs(value, o.hidp.powerCutAwayMs);
        else if (arg == "--reset-drops-link")
            ok = ParseYesNo(value, o.resetDropsLink);
        else if (arg == "--transport") {
            ok = std::string(value) == "le" || std::string(value) == "bredr";
            o.le = std::string(value) == "le";
        } else if (arg == "--adapter")
            o.adapter = value;
        else if (arg == "--collections")
            ok = uhid::ParseCollectionOrder(value, o.collections);
        else if (arg == "--leave-delay")
            ok = uhid::ParseMs(value, o.hidp.leaveDelayMs);
        else {
            std::fprintf(stderr, "kestrove-bt-peripheral: unknown option %s\n", arg.c_str());
            return 2;
        }
        // The one place where a refused value ends the parsing, so each branch above only has to
        // set ok.
        if (!ok) {
            std::fprintf(stderr, "kestrove-bt-peripheral: bad value for %s: %s\n", arg.c_str(), value);
            return 2;
        }
    }
    if (!haveAddress) {
        std::fprintf(stderr, "kestrove-bt-peripheral: --address is missing (its controller's address)\n");
        return 2;
    }
    // Checked after the loop because --adapter may stand before or after --transport.
    if (o.le && o.adapter.empty()) {
        std::fprintf(stderr, "kestrove-bt-peripheral: --transport le needs --adapter (its controller's adapter)\n");
        return 2;
    }
    // Copied once all options are read: the address the firmware reports and the one the link uses
    // must be the same.
    o.peripheral.local = o.firmware.bdAddress;
    return 0;
}

// The SDP records: HID with the report descriptor of kestrove-uhid's device, PnP with the settings' ids.
bool RegisterRecords(ProfileRegistration& profiles, const Options& o, const std::vector<uint8_t>& descriptor,
                     uint16_t vendorId, uint16_t productId, std::string& error) {
    HidRecord record;
    record.name = o.firmware.name;
    record.reportDescriptor = descriptor;
    record.reconnectInitiate = o.peripheral.reconnect;
    record.normallyConnectable = o.peripheral.connectable;
    // Stops at the first failure and can be called again as a whole. If "pnp" was taken and "hid"
    // failed, the next call gets true for "pnp" at once and sends only "hid".
    return profiles.Register("pnp", PNP_RECORD_PROFILE_UUID, PnpRecordXml(vendorId, productId, 0x0100), error) &&
           profiles.Register("hid", HID_RECORD_PROFILE_UUID, HidServiceRecordXml(record), error);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = ParseOptions(argc, argv, o);
    if (parsed == 1) return 0;
    // A missing or bad option exits with 2; failures after the command line was accepted exit with
    // 1.
    if (parsed == 2) {
        Usage(stderr);
        return 2;
    }

    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
    const std::string settingsPath = o.settingsPath.empty() ? DefaultSettingsPath() : o.settingsPath;
    // The file must be readable even at its default path, as no option here gives the ids. The
    // vendor and product ids go into the PnP record or the LE identity, the usage page and usage
    // into the report descriptor.
    if (!ReadSettings(settingsPath, vendorId, productId, usagePage, usage)) {
        std::fprintf(stderr, "kestrove-bt-peripheral: cannot read %s\n", settingsPath.c_str());
        return 1;
    }
    std::string error;
    std::shared_ptr<DeviceFirmware> firmware = uhid::MakeDeviceFirmware(o.firmware, error);
    if (!firmware) {
        std::fprintf(stderr, "kestrove-bt-peripheral: %s\n", error.c_str());
        return 1;
    }
    // Scheduled before the first power-up, so no request can be carried out ahead of the count.
    if (o.powerCutAt > 0) firmware->ScheduleFault(Fault::PowerCutAfterWork(o.powerCutAt));
    const std::vector<uint8_t> descriptor = uhid::BuildReportDescriptor(usagePage, usage, o.collections);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the descriptor is made: an unblocked SIGINT or SIGTERM would end the process
    // by its default action instead of becoming readable on signalFd, and the closing statistics
    // would be lost.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    // LE mode has a loop of its own and returns from here, so none of the BR/EDR link or the SDP
    // registration below is set up.
    if (o.le) {
        LeIdentity identity;
        // bluetoothd's object path of the adapter: hci1 gives /org/bluez/hci1.
        identity.adapterPath = "/org/bluez/" + o.adapter;
        identity.name = o.firmware.name;
        identity.reportDescriptor = descriptor;
        identity.vendorId = vendorId;
        identity.productId = productId;
        const int status =
            RunLePeripheral(identity, o.peripheral.local, firmware, o.hidp, o.resetDropsLink, signalFd, Print);
        ::close(signalFd);
        return status;
    }

    // The link and the device need each other: the device takes the link in its constructor, and
    // the link gets the device through SetDevice before it listens.
    PeripheralLink link(o.peripheral, Print);
    HidpDevice device(firmware, link, o.hidp, Print);
    link.SetDevice(&device);
    if (o.resetDropsLink)
        firmware->SetRequestObserver([&device](const DeviceRequest& request) {
            if (request.command == CMD_RESET) device.DropLinkNow();
        });
    // Done before the registration with bluetoothd below, and not retried: without its channels
    // the program ends with 1.
    if (!link.Listen(error)) {
        std::fprintf(stderr, "kestrove-bt-peripheral: %s\n", error.c_str());
        return 1;
    }
    // Set before PowerUp, so the hook is in place for the first power-up as well.
    device.SetPowerUpHook([&] { Print("power-up: boots " + DescribeBoot(firmware->LastBoot())); });
    Print("on " + AddressText(o.peripheral.local));
    device.PowerUp(NowMs());

    // bluetoothd may start after us (it must, to leave the HID channels to us): retry until it is there.
    ProfileRegistration profiles;
    // This needs only the system bus, not bluetoothd, so a failure here is final while a failed
    // registration is tried again.
    if (!profiles.Open(error)) {
        std::fprintf(stderr, "kestrove-bt-peripheral: %s\n", error.c_str());
        return 1;
    }
    bool registered = false;
    // 0 lies in the past, so the first round of the loop tries at once.
    uint64_t nextRegistration = 0;
    std::string lastError;

    int status = 0;
    for (;;) {
        const uint64_t now = NowMs();
        // A failed attempt is repeated no sooner than 200 ms after the round that made it began.
        // The same error in a row is printed once, so waiting for bluetoothd does not fill the
        // output.
        if (!registered && now >= nextRegistration) {
            registered = RegisterRecords(profiles, o, descriptor, vendorId, productId, error);
            if (registered)
                Print("SDP records registered");
            else if (error != lastError)
                Print("SDP records not registered (yet): " + error);
            lastError = error;
            nextRegistration = now + 200;
        }
        device.RunDue(now);
        link.RunDue(now);
        uint64_t due = std::min(device.NextDue(), link.NextDue());
        // Without this, an idle device and link could leave the poll waiting with no limit, and
        // the registration would not be tried again.
        if (!registered) due = std::min(due, nextRegistration);
        // Nothing due waits without limit (-1), a time already reached does not wait (0), and
        // otherwise the difference counts: due 12500 at now 12345 gives 155. The limit of INT_MAX
        // keeps the cast from overflowing; an early wake-up only costs one more round.
        const int timeout = due == NEVER ? -1
                            : due <= now ? 0
                                         : static_cast<int>(std::min<uint64_t>(due - now, INT_MAX));

        // Asked for anew in each round, after RunDue, since the link's sockets come and go.
        std::vector<pollfd> fds = link.PollFds();
        fds.push_back({profiles.Fd(), profiles.Events(), 0});
        // Must be pushed last, because the check after the poll reads the signal's entry with
        // back().
        fds.push_back({signalFd, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll is no failure: ready is then -1, both tests for ready > 0 are
        // skipped and the round goes on.
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "kestrove-bt-peripheral: poll: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        // Looked at before the link, so a signal ends the loop even when sockets have work
        // waiting.
        if (ready > 0 && (fds.back().revents & POLLIN)) break;
        if (ready > 0) link.HandlePoll(fds, NowMs());
        // Runs in every round, whatever the poll returned: while Register waits for its reply,
        // sd-bus may read other messages into its own queue, and the descriptor does not become
        // readable for those again.
        profiles.Process();
    }

    const HidpStats stats = device.Stats();
    char line[200];
    // The fixed text has 71 characters and six 32-bit counts have at most 10 digits each, so the
    // line needs at most 131 of the 200 bytes.
    std::snprintf(line, sizeof line,
                  "ended: %u requests, %u answers, %u lost answers, %u refused, %u links, %u power-ups",
                  stats.outputReports, stats.answers, stats.lostAnswers, stats.refused, stats.links, stats.powerUps);
    Print(line);
    ::close(signalFd);
    // 0 after a signal, 1 when the poll failed; both ways print the statistics first.
    return status;
}
