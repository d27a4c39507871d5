// SPDX-License-Identifier: MIT
// kestrove-cli watch [--seconds N] [--count N] [--settings FILE]: prints the device broadcasts of the HID
// layer as they come (arrivals and removals of HID interfaces, with their paths), and for each whether
// its path names the device of setting.ini as the arrival handling requires. Opens no device: what it
// learns about an arriving interface comes from the query handle alone.
// Exit status: 0 the time ran out or the count was reached, 1 no broadcasts can be had, 2 usage error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"
#include "cli/platform/cli_platform.h"
#include "hid/hid_platform.h"
#include "os/waitable_event.h"
#include "protocol/report.h"
#include "settings/settings.h"

namespace kestrove::cli {

namespace {

struct Criteria {
    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
};

struct Options {
    std::string settingsPath;
    long seconds = 10;
    long count = -1;
};

uint64_t NowMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Found by a case-sensitive search, starting after the first character.
bool FoundAfterStart(const std::string& path, const std::string& text) {
    const size_t at = path.find(text);
    return at != std::string::npos && at > 0;
}

bool NamesDevice(const std::string& path, const Criteria& c) {
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", c.vendorId);
    std::snprintf(pid, sizeof pid, "%04x", c.productId);
    return FoundAfterStart(path, "HID") && FoundAfterStart(path, vid) && FoundAfterStart(path, pid);
}

// What the device search checks of an interface, through a query handle.
std::string MatchText(HidPlatform& platform, const std::string& path, const Criteria& c) {
    HidHandleOwner probe(platform, platform.OpenProbe(path));
    if (!probe.Valid()) return "no (cannot be opened for querying)";
    HidAttributes attributes;
    if (!platform.GetAttributes(probe.Get(), attributes)) return "no (no vendor and product id)";
    if (attributes.VendorID != c.vendorId || attributes.ProductID != c.productId) return "no (other ids)";
    HidCaps caps;
    const CapsResult result = platform.GetCaps(probe.Get(), caps);
    if (result == CapsResult::NoPreparsedData) return "no (report descriptor unreadable)";
    if (result != CapsResult::Ok) return "no (report descriptor not understood)";
    char text[96];
    if (caps.UsagePage != c.usagePage || caps.Usage != c.usage) {
        std::snprintf(text, sizeof text, "no (usage page 0x%04x usage 0x%04x)", caps.UsagePage, caps.Usage);
        return text;
    }
    if (caps.InputReportByteLength != REPORT_LENGTH || caps.OutputReportByteLength != REPORT_LENGTH) {
        std::snprintf(text, sizeof text, "no (input %u output %u)", caps.InputReportByteLength,
                      caps.OutputReportByteLength);
        return text;
    }
    return "yes";
}

int Run(Options options) {
    std::string& settingsPath = options.settingsPath;
    const long seconds = options.seconds, count = options.count;
    if (settingsPath.empty()) settingsPath = DefaultSettingsPath();
    Criteria criteria;
    const bool haveCriteria =
        ReadSettings(settingsPath, criteria.vendorId, criteria.productId, criteria.usagePage, criteria.usage);
    if (!haveCriteria)
        std::fprintf(stderr, "kestrove-cli watch: %s cannot be read; paths are not checked\n", settingsPath.c_str());

    std::string error;
    std::shared_ptr<HidPlatform> platform = CreateCliPlatform(error);
    if (!platform) {
        std::fprintf(stderr, "kestrove-cli watch: %s\n", error.c_str());
        return 1;
    }
    // The interfaces present now, as the program's first connection check lists them: a removal can
    // only name the paths of interfaces the layer has seen.
    size_t present = 0;
    if (auto set = platform->GetInterfaceSet()) {
        std::string path;
        for (size_t i = 0; set->Enumerate(i, path) != EnumResult::NoMoreItems && i < 4096; ++i) ++present;
    }
    const int fd = platform->StartNotifications();
    if (fd < 0) {
        std::fprintf(stderr, "kestrove-cli watch: device broadcasts cannot be watched here\n");
        return 1;
    }
    std::printf("watching for %ld s (%zu interfaces present)\n", seconds, present);
    std::fflush(stdout);

    const uint64_t end = NowMs() + uint64_t(seconds) * 1000u;
    long seen = 0;
    while (count < 0 || seen < count) {
        const uint64_t now = NowMs();
        if (now >= end) break;
        if (!WaitForWaitable(fd, static_cast<uint32_t>(std::min<uint64_t>(end - now, 1000)))) continue;
        for (const DeviceBroadcast& b : platform->TakeBroadcasts()) {
            const bool arrival = b.eventType == DBT_DEVICEARRIVAL;
            const bool removal = b.eventType == DBT_DEVICEREMOVECOMPLETE;
            std::string line = arrival ? "arrival" : removal ? "removal" : "event";
            char code[32];
            std::snprintf(code, sizeof code, " 0x%04x", b.eventType);
            line += code;
            if (b.deviceType != DBT_DEVTYP_DEVICEINTERFACE) {
                std::snprintf(code, sizeof code, " (record type %u)", b.deviceType);
                line += code;
            }
            line += " " + b.path;
            if (haveCriteria) {
                line += NamesDevice(b.path, criteria) ? "  names-device=yes" : "  names-device=no";
                if (arrival) line += "  match=" + MatchText(*platform, b.path, criteria);
            }
            std::printf("%s\n", line.c_str());
            ++seen;
        }
        std::fflush(stdout);
    }
    std::printf("%ld broadcasts\n", seen);
    return 0;
}

CliRun Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    constexpr long YEAR = 86400L * 365;
    command.add_option("--seconds", options->seconds, "stop after N seconds (default 10)")
        ->type_name("N")
        ->check(CLI::Range(0L, YEAR));
    command.add_option("--count", options->count, "stop after N broadcasts")
        ->type_name("N")
        ->check(CLI::Range(0L, YEAR));
    AddSettingsOption(command, options->settingsPath);
    return [options] { return Run(*options); };
}

const bool registered = RegisterCliCommand(
    {"watch", "print HID interfaces as they arrive and go away, and whether they name the device", Define,
     "Prints the HID interfaces that arrive and go away, one line each:\n"
     "  arrival 0x8000 PATH  names-device=yes|no  match=yes|no (why)\n"
     "  removal 0x8004 PATH  names-device=yes|no\n"
     "names-device: the path holds \"HID\" and the vendor and product id of setting.ini (four lower-case hex\n"
     "digits each) after its first character, as the arrival handling requires; match: the interface is\n"
     "the device setting.ini names.\n"
     "Exit status: 0 the time ran out or the count was reached, 1 no broadcasts can be had, 2 usage error."});

}  // namespace

}  // namespace kestrove::cli
