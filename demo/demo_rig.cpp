// SPDX-License-Identifier: MIT
#include "demo/demo_rig.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "demo/temporary_folder.h"
#include "os/program_folder.h"

namespace kestrove::demo {

namespace {
// Reboot time on the virtual clock: shorter than the upgrade's wait after the reset.
constexpr uint32_t VIRTUAL_REBOOT_AWAY_MS = 500;
}  // namespace

// The settings shared by MakeDemoRig and AttachDemoDevice: fixed ids and versions from the header,
// the rest from demo. The latency is not among them; MakeDemoRig sets it on the platform
// afterwards.
RigOptions DemoRigOptions(const DemoOptions& demo) {
    RigOptions o;
    o.layout = demo.layout;
    o.runningVersion = DEMO_RUNNING_VERSION;
    o.fileVersion = DEMO_SAMPLE_VERSION;
    o.deviceId = DEMO_DEVICE_ID;
    o.fileIdentity = demo.fileIdentity;
    o.vendorId = DEMO_VENDOR_ID;
    o.productId = DEMO_PRODUCT_ID;
    o.usagePage = DEMO_USAGE_PAGE;
    o.usage = DEMO_USAGE;
    o.name = DEMO_DEVICE_NAME;
    // The same address as DemoDevice's default. AttachDemoDevice replaces it with the device's
    // own.
    o.bdAddress = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    o.battery = demo.battery;
    o.attach = demo.attach;
    o.clock = demo.clock;
    return o;
}

std::shared_ptr<EmulatedRig> MakeDemoRig(const DemoOptions& options) {
    auto rig = std::make_shared<EmulatedRig>(DemoRigOptions(options));
    rig->platform.SetReportLatency(options.latencyMs);
    // On another clock the firmware keeps the reboot time it was made with.
    if (options.clock == EmulatedClock::Virtual) rig->firmware->SetRebootAwayMs(VIRTUAL_REBOOT_AWAY_MS);
    return rig;
}

// Compares name with what each supported layout calls itself, so the spelling is defined in
// RigLayout::Name() alone. layout is unchanged when nothing matches.
bool ParseLayoutName(const std::string& name, RigLayout& layout) {
    for (RigLayout candidate :
         {RigLayout::Type0Ss0000(), RigLayout::Type0Ss0100(), RigLayout::Type1Ss0000(0x3000),
          RigLayout::Type1Ss1000(0x3000), RigLayout::Type1Ss0000(0x2000), RigLayout::Type1Ss1000(0x2000)}) {
        const std::string full = candidate.Name();
        // The short form stands for DS 0x3000 only: "type1-ss0000" matches the candidate whose
        // full name is "type1-ss0000-ds3000". The layouts with DS 0x2000 need their full name.
        const bool shortName =
            candidate.nvmType == NVM_TYPE_FLASH && candidate.dsLocation == 0x3000 && name + "-ds3000" == full;
        if (name == full || shortName) {
            layout = candidate;
            return true;
        }
    }
    return false;
}

namespace {

bool ParseNumber(const std::string& text, int base, unsigned long limit, unsigned long& value) {
    // Without this, strtoul would leave end at the terminating zero and an empty text would pass
    // as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, base);
    // Refuses trailing characters and values above limit; on overflow strtoul returns ULONG_MAX,
    // which is above the limits used here. In base 16 a "0x" prefix is accepted, so "0x2A17" and
    // "2A17" read the same.
    return end && *end == '\0' && value <= limit;
}

// MakeCommandDevice puts the keyboard collection first, the command collection second.
constexpr size_t COMMAND_COLLECTION = 1;
// What the name and version answers carry.
constexpr size_t NAME_BYTES = 40;
constexpr size_t BUILD_BYTES = 8;

// Takes names because the errno numbers belong to the platform. error is unchanged for an unknown
// name.
bool ParseErrorName(const std::string& name, int& error) {
    static const struct {
        const char* name;
        int value;
    } kErrors[] = {{"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"ENODEV", ENODEV}, {"EBUSY", EBUSY}};
    for (const auto& known : kErrors)
        if (name == known.name) {
            error = known.value;
            return true;
        }
    return false;
}

// The byte of two hex digits at text[at]; false when there are not two.
bool HexByte(const std::string& text, size_t at, uint8_t& byte) {
    unsigned long value = 0;
    // The length test must come first, as it guards both reads. The digits are tested one by one
    // because strtoul alone would also take a space or a sign, as in "+5". isxdigit needs the
    // cast: a negative char is outside its domain.
    if (at + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[at])) ||
        !std::isxdigit(static_cast<unsigned char>(text[at + 1])) || !ParseNumber(text.substr(at, 2), 16, 0xFF, value))
        return false;
    byte = static_cast<uint8_t>(value);
    return true;
}

// "%XX" as the byte XX; false for a '%' without two hex digits.
bool DecodePercent(const std::string& text, std::string& decoded) {
    decoded.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(text[i]);
        // HexByte replaces byte with the decoded one; for other characters byte stays the
        // character itself.
        if (text[i] == '%' && !HexByte(text, i + 1, byte)) return false;
        // Steps over the two digits. Decoded output is not scanned again, so "%2525" becomes
        // "%25".
        if (text[i] == '%') i += 2;
        decoded += static_cast<char>(byte);
    }
    return true;
}

// Twelve hex digits, colons allowed between them.
bool ParseAddress(const std::string& text, std::array<uint8_t, 6>& address) {
    std::string digits;
    // Colons are dropped wherever they stand, so only the count of the remaining characters and
    // their being hex digits matter.
    for (char c : text)
        if (c != ':') digits += c;
    std::array<uint8_t, 6> bytes{};
    if (digits.size() != 2 * bytes.size()) return false;
    // Byte i comes from digits 2i and 2i + 1: in "001A7DDA7113" the last byte, 0x13, is read at
    // digit 10.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!HexByte(digits, 2 * i, bytes[i])) return false;
    // Assigned only after all six bytes were read, so a failure leaves the caller's address as it
    // was.
    address = bytes;
    return true;
}

// One key=value of an entry, its value already decoded.
bool ParseSetting(const std::string& key, const std::string& text, DemoDevice& device) {
    unsigned long value = 0;
    // Each test joins the key with its range, so a known key with a bad value, such as
    // battery=256, matches no branch and ends in the final return false, just like an unknown key.
    if (key == "battery" && ParseNumber(text, 10, 255, value))
        device.battery = static_cast<uint8_t>(value);
    else if (key == "fault" && ParseNumber(text, 10, 1000000, value))
        device.fault = static_cast<unsigned>(value);
    else if (key == "away" && ParseNumber(text, 10, 100000000, value))
        device.awayMs = static_cast<uint32_t>(value);
    else if (key == "id" && ParseNumber(text, 16, 0xFFFF, value))
        device.deviceId = static_cast<uint16_t>(value);
    else if (key == "version" && ParseNumber(text, 16, 0xFFFF, value))
        device.version = static_cast<uint16_t>(value);
    else if (key == "open")
        return ParseErrorName(text, device.openError);
    else if (key == "address")
        return ParseAddress(text, device.bdAddress);
    else if (key == "name" && text.size() <= NAME_BYTES)
        device.name = text;
    else if (key == "build" && text.size() <= BUILD_BYTES)
        device.build = text;
    else
        return false;
    return true;
}

// Splits the entry at its colons, takes the first part as the layout and applies the others in
// order, so a repeated key's last value wins. Splitting comes before decoding: a colon inside a
// value, as in an address, has to be written %3A here.
bool ParseDemoDevice(const std::string& entry, DemoDevice& device, std::string& error) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = entry.find(':', from);
        // Without a further colon the count is huge and substr stops at the end of the entry. A
        // trailing colon yields an empty last part, which is refused below for lack of a '='.
        parts.push_back(entry.substr(from, colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (!ParseLayoutName(parts[0], device.layout)) {
        error = "unknown layout '" + parts[0] + "'";
        return false;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t eq = parts[i].find('=');
        const std::string key = parts[i].substr(0, eq);
        std::string text;
        // The npos test has to come first: eq + 1 would wrap to 0 and decode the whole part as a
        // value.
        if (eq == std::string::npos || !DecodePercent(parts[i].substr(eq + 1), text) ||
            !ParseSetting(key, text, device)) {
            error = "cannot read '" + parts[i] +
                    "' (battery=0..255, fault=N, away=MS, id=HEX, open=EACCES|EPERM|ENOENT|ENODEV|EBUSY, name=TEXT, "
                    "build=TEXT, "
                    "address=HEX, version=HEX; %XX for any byte)";
            return false;
        }
    }
    return true;
}

}  // namespace

// An empty text still makes one entry, which fails as an unknown layout. On failure devices keeps
// the entries read before the bad one.
bool ParseDemoDevices(const std::string& text, std::vector<DemoDevice>& devices, std::string& error) {
    devices.clear();
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        DemoDevice device;
        // Gives each entry its own default address: the third device ends in 0x15. Set before
        // parsing, so that an address= setting replaces it.
        device.bdAddress[5] = static_cast<uint8_t>(0x13 + devices.size());
        if (!ParseDemoDevice(text.substr(from, comma - from), device, error)) return false;
        devices.push_back(device);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// Starts from the demo's common settings, for the vendor, product and usage ids, and then
// overwrites what the device has of its own. The firmware is set up before it is attached.
std::shared_ptr<DeviceFirmware> AttachDemoDevice(EmulatedPlatform& platform, const DemoDevice& device) {
    DemoOptions demo;
    demo.layout = device.layout;
    demo.battery = device.battery;
    RigOptions options = DemoRigOptions(demo);
    options.bdAddress = device.bdAddress;
    options.deviceId = device.deviceId;
    options.name = device.name;
    options.runningVersion = device.version;
    options.runningBuild = device.build;
    std::shared_ptr<DeviceFirmware> firmware = MakeRigFirmware(options);
    firmware->SetRebootAwayMs(device.awayMs);
    if (device.fault > 0) firmware->ScheduleFault(Fault::PowerCutAfterAnswer(device.fault));
    const EmulatedPlatform::DeviceId id = platform.Attach(MakeRigDevice(options, firmware, platform));
    // The faults are set by the id that Attach returns, so this can only follow it. They cover the
    // command collection; the keyboard collection gets none.
    if (device.openError != 0) {
        InterfaceFaults faults;
        faults.openReadWrite = true;
        faults.openReadWriteError = device.openError;
        platform.SetFaults(id, COMMAND_COLLECTION, faults);
    }
    return firmware;
}

std::string SampleFileName() {
    char name[64];
    std::snprintf(name, sizeof name, "kestrove-sample-v%03X.hex", DEMO_SAMPLE_VERSION);
    return name;
}

// An empty folder goes straight to the temporary one, as does a failed write.
std::string WriteSampleFile(const EmulatedRig& rig, const std::string& folder) {
    std::string dir = folder;
    if (!dir.empty() && !IsPathSeparator(dir.back())) dir += '/';
    if (!dir.empty() && rig.WriteHex(dir + SampleFileName())) return dir + SampleFileName();
    const std::string temporary = MakePrivateTemporaryFolder();
    if (temporary.empty()) return std::string();
    // The temporary folder's path already ends in a separator, so the name is appended directly.
    const std::string path = temporary + SampleFileName();
    return rig.WriteHex(path) ? path : std::string();
}

}  // namespace kestrove::demo
