// SPDX-License-Identifier: MIT
// kestrove-cli-emulated: the kestrove-cli commands on the demo's emulated device instead of the
// machine's HID devices, for the tests and for trying the command line without a device. Never part
// of kestrove-cli itself.
//
// The emulated device, set through the environment (this build only):
//   KESTROVE_EMULATED_DEVICE=none   no device attached
//   KESTROVE_EMULATED_FAULT=K       the device loses its power right after answering its K-th request
//   KESTROVE_EMULATED_DEVICES=LIST  several devices instead, each with its layout and address
//                                   (demo::ParseDemoDevices: "type1-ss0000,type0-ss0100:battery=40,...");
//                                   per device battery=, fault=, away=, id=, open=, and what it reports:
//                                   name=TEXT, build=TEXT, address=HEX (twelve digits), version=HEX,
//                                   %XX in any value for the byte XX ("type1-ss0000:name=A%0AB,
//                                   type1-ss1000:address=001A7DDA7113" stages a name with a line feed
//                                   and a twin of the first device's address)
//   KESTROVE_EMULATED_SIGTERM=K     the process sends itself SIGTERM when the (first) device has carried
//                                   out its K-th request, from the thread that made it; "start": when
//                                   the devices are made, before the command looks for them
//   KESTROVE_EMULATED_SIGNAL=N      the signal KESTROVE_EMULATED_SIGTERM sends instead (3: SIGQUIT)
//   KESTROVE_EMULATED_RENAME=K:FROM:TO  FROM is renamed to TO when the (first) device has carried out its
//                                   K-th request: a file swapped under a running command
//   KESTROVE_EMULATED_UDEV_RULES=DIR  the one folder of udev rules looked at (default: the machine's)
//   KESTROVE_EMULATED_LATENCY_MS=N  the devices run in real time, N ms for each report
// and one more command, `write-sample`, writes the HEX file of the newer firmware.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"
#include "cli/platform/cli_platform.h"
#include "cli/runs/open_remedy.h"
#include "demo/demo_rig.h"
#include "os/stop_requests.h"

namespace kestrove::cli {

namespace {

// A number from 1 in the environment variable name (a request number, milliseconds), 0 when it is not set.
bool RequestNumber(const char* name, unsigned& k, std::string& error) {
    k = 0;
    const char* text = std::getenv(name);
    if (!text) return true;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (!end || *end != '\0' || value == 0 || value > 0xFFFFFFFFul) {
        error = std::string(name) + " must be a number from 1";
        return false;
    }
    k = static_cast<unsigned>(value);
    return true;
}

// KESTROVE_EMULATED_RENAME: the request number and the two paths; k 0 when it is not set.
bool RenameRequest(unsigned& k, std::string& from, std::string& to, std::string& error) {
    k = 0;
    const char* text = std::getenv("KESTROVE_EMULATED_RENAME");
    if (!text) return true;
    const std::string value = text;
    const size_t first = value.find(':'), second = value.find(':', first == std::string::npos ? 0 : first + 1);
    char* end = nullptr;
    const unsigned long number = std::strtoul(value.c_str(), &end, 10);
    if (second == std::string::npos || end != value.c_str() + first || number == 0 || number > 0xFFFFFFFFul) {
        error = "KESTROVE_EMULATED_RENAME must be K:FROM:TO, K a request number from 1";
        return false;
    }
    k = static_cast<unsigned>(number);
    from = value.substr(first + 1, second - first - 1);
    to = value.substr(second + 1);
    return true;
}

}  // namespace

std::shared_ptr<HidPlatform> CreateCliPlatform(std::string& error) {
    demo::DemoOptions options;
    const char* device = std::getenv("KESTROVE_EMULATED_DEVICE");
    if (device && !std::strcmp(device, "none")) options.attach = false;
    unsigned latency = 0;
    if (!RequestNumber("KESTROVE_EMULATED_LATENCY_MS", latency, error)) return nullptr;
    if (latency > 0) {
        options.clock = EmulatedClock::RealTime;
        options.latencyMs = latency;
    }
    std::vector<demo::DemoDevice> devices;
    if (const char* list = std::getenv("KESTROVE_EMULATED_DEVICES")) {
        if (!demo::ParseDemoDevices(list, devices, error)) {
            error = "KESTROVE_EMULATED_DEVICES: " + error;
            return nullptr;
        }
        options.attach = false;  // the listed devices take the demo device's place
    }
    std::shared_ptr<EmulatedRig> rig = demo::MakeDemoRig(options);
    std::shared_ptr<DeviceFirmware> first = rig->firmware;
    for (size_t i = 0; i < devices.size(); ++i) {
        std::shared_ptr<DeviceFirmware> attached = demo::AttachDemoDevice(rig->platform, devices[i]);
        if (i == 0) first = attached;
    }
    unsigned k = 0;
    if (!RequestNumber("KESTROVE_EMULATED_FAULT", k, error)) return nullptr;
    if (k > 0) rig->firmware->ScheduleFault(Fault::PowerCutAfterAnswer(k));
    unsigned signo = SIGTERM;
    if (!RequestNumber("KESTROVE_EMULATED_SIGNAL", signo, error)) return nullptr;
    if (!signo) signo = SIGTERM;
    const char* stopAt = std::getenv("KESTROVE_EMULATED_SIGTERM");
    if (stopAt && !std::strcmp(stopAt, "start")) {
        RequestStop(static_cast<int>(signo));
        k = 0;
    } else if (!RequestNumber("KESTROVE_EMULATED_SIGTERM", k, error)) {
        return nullptr;
    }
    unsigned renameAt = 0;
    std::string from, to;
    if (!RenameRequest(renameAt, from, to, error)) return nullptr;
    if (k > 0 || renameAt > 0)
        first->SetRequestObserver([k, signo, renameAt, from, to](const DeviceRequest& request) {
            if (request.exchange == renameAt) std::rename(from.c_str(), to.c_str());
            if (request.exchange == k) RequestStop(static_cast<int>(signo));
        });
    // The platform lives inside the rig: share the rig's ownership.
    return std::shared_ptr<HidPlatform>(rig, &rig->platform);
}

// The emulated devices have no nodes: BlueZ's devices are matched to them by the address they report.
std::string CliNodeBluetoothAddress(const std::string&) { return std::string(); }

std::vector<std::string> CliUdevRuleFolders() {
    const char* folder = std::getenv("KESTROVE_EMULATED_UDEV_RULES");
    return folder ? std::vector<std::string>{folder} : UDEV_RULE_FOLDERS;
}

const char* CliProgramName() { return "kestrove-cli-emulated"; }

std::string CliPlatformHelp() {
    return "kestrove-cli's commands on emulated devices instead of this machine's HID devices, to try the\n"
           "command line without a device; `kestrove-cli-emulated write-sample new.hex` writes a firmware\n"
           "file they take. The devices are set through the environment:\n"
           "  KESTROVE_EMULATED_DEVICE=none     no device attached\n"
           "  KESTROVE_EMULATED_DEVICES=LIST    several devices, each LAYOUT[:KEY=VALUE...], separated by\n"
           "                                    commas: \"type1-ss0000,type0-ss0100:battery=40\"; keys\n"
           "                                    battery=0..255, fault=K, away=MS (reboot time), id=HEX,\n"
           "                                    open=EACCES|EPERM|ENOENT|ENODEV|EBUSY (why the device's\n"
           "                                    open fails), name=TEXT, build=TEXT, address=HEX (twelve\n"
           "                                    digits), version=HEX; %XX in a value for the byte XX\n"
           "  KESTROVE_EMULATED_FAULT=K         the device loses its power right after its K-th answer\n"
           "  KESTROVE_EMULATED_SIGTERM=K       SIGTERM to the program once the device carried out request K\n"
           "                                    (\"start\": as the devices are made, before they are looked for)\n"
           "  KESTROVE_EMULATED_SIGNAL=N        that signal instead of SIGTERM (3: SIGQUIT)\n"
           "  KESTROVE_EMULATED_RENAME=K:FROM:TO  FROM renamed to TO once the device carried out request K\n"
           "  KESTROVE_EMULATED_UDEV_RULES=DIR  the one folder of udev rules looked at\n"
           "  KESTROVE_EMULATED_LATENCY_MS=N    real time, N ms for each report (7: a Bluetooth link), to\n"
           "                                    watch the progress line, its rate and time left\n";
}

namespace {

struct SampleOptions {
    std::string path, deviceId, layout;
};

int RunWriteSample(const SampleOptions& sample) {
    const std::string& path = sample.path;
    demo::DemoOptions options;
    if (!sample.deviceId.empty())
        options.fileIdentity = static_cast<uint16_t>(std::stoul(sample.deviceId, nullptr, 16));
    if (!sample.layout.empty()) demo::ParseLayoutName(sample.layout, options.layout);
    options.attach = false;
    const EmulatedRig rig(demo::DemoRigOptions(options));
    if (!rig.WriteHex(path)) {
        std::fprintf(stderr, "write-sample: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}

std::string CheckHexId(const std::string& text) {
    const bool hex =
        !text.empty() && text.size() <= 4 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    return hex ? std::string() : "not a hex id of up to four digits: " + text;
}

CliRun DefineWriteSample(CLI::App& command) {
    auto options = std::make_shared<SampleOptions>();
    AddFileArgument(command, "PATH", options->path, "where to write the HEX file");
    command.add_option("--device-id", options->deviceId, "make the file for this device id")
        ->type_name("HEX")
        ->check(CheckHexId);
    command.add_option("--layout", options->layout, "make the file for this layout (type0-ss0000, type1-ss1000, ...)")
        ->type_name("NAME")
        ->check([](const std::string& name) {
            RigLayout layout;
            return demo::ParseLayoutName(name, layout) ? std::string() : "not a layout: " + name;
        });
    return [options] { return RunWriteSample(*options); };
}

const bool registered = RegisterCliCommand(
    {"write-sample", "write the emulated device's newer firmware as a HEX file (made for another device id if given)",
     DefineWriteSample, "Exit status: 0 written, 1 the file could not be written, 2 usage error."});

}  // namespace
}  // namespace kestrove::cli
