// SPDX-License-Identifier: MIT
// The emulated device of the demo and of the emulated kestrove-cli: it matches the shipped setting.ini
// (packaging/setting.ini), runs an older firmware, and comes with a HEX file of a newer one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_rig.h"

namespace kestrove::demo {

// What the shipped setting.ini names.
constexpr uint16_t DEMO_VENDOR_ID = 0x0A5C;
constexpr uint16_t DEMO_PRODUCT_ID = 0x4502;
constexpr uint16_t DEMO_USAGE_PAGE = 0x0001;
constexpr uint16_t DEMO_USAGE = 0x0003;

constexpr uint16_t DEMO_DEVICE_ID = 0x2A17;
constexpr const char* DEMO_DEVICE_NAME = "Kestrove Demo Remote";
constexpr uint16_t DEMO_RUNNING_VERSION = 0x102;  // in the device
constexpr uint16_t DEMO_SAMPLE_VERSION = 0x110;   // in the sample file

// A per-report latency that feels like a device on a Bluetooth link.
constexpr uint32_t DEMO_DEFAULT_LATENCY_MS = 7;

struct DemoOptions {
    EmulatedClock clock = EmulatedClock::Virtual;
    uint32_t latencyMs = 0;
    bool attach = true;
    uint16_t fileIdentity = DEMO_DEVICE_ID;  // another value: a file made for another device
    uint8_t battery = 0xD9;                  // 85 %
    RigLayout layout = RigLayout::Type1Ss0000(0x3000);
};

RigOptions DemoRigOptions(const DemoOptions& options);

// The rig, with the latency set. On the virtual clock the rebooted device is back within the upgrade's
// last wait, so nothing has to wait for it in real time.
std::shared_ptr<EmulatedRig> MakeDemoRig(const DemoOptions& options);

// One more device for a rig's platform: its own layout, battery, Bluetooth address, name, running
// version and build (and the demo's ids), with a power cut after its fault-th request (0: none) and
// away for awayMs when it reboots.
struct DemoDevice {
    RigLayout layout = RigLayout::Type1Ss0000(0x3000);
    uint8_t battery = 0xD9;
    std::array<uint8_t, 6> bdAddress = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    unsigned fault = 0;
    uint32_t awayMs = 500;
    uint16_t deviceId = DEMO_DEVICE_ID;
    int openError = 0;  // the command collection cannot be opened for reading and writing: why (errno)
    std::string name = DEMO_DEVICE_NAME;
    uint16_t version = DEMO_RUNNING_VERSION;
    std::string build{};  // empty: the default of version ("B0000102")
};

// "type1-ss0000,type0-ss0100:battery=40,type1-ss1000:fault=300:away=600000:id=1111:open=EACCES": one
// device per entry, the layout names of RigLayout::Name() (type 1 with DS 0x3000, "-ds" optional), device i
// at the address 001A7DDA71(13 + i); open= names the errno (EACCES, EPERM, ENOENT, ENODEV, EBUSY) of every
// read/write open of its command collection. name=TEXT (up to 40 bytes), build=TEXT (up to 8),
// address=HEX (twelve digits, colons allowed) and version=HEX set what the device reports, so that twins
// and hostile texts can be staged; in every value %XX stands for the byte XX (%2C a comma, %3A a colon,
// %25 a percent sign, %0A a line feed). False with error set for anything else.
bool ParseDemoDevices(const std::string& text, std::vector<DemoDevice>& devices, std::string& error);
// A layout name as RigLayout::Name() writes it.
bool ParseLayoutName(const std::string& name, RigLayout& layout);
// Attaches the device to platform; its firmware.
std::shared_ptr<DeviceFirmware> AttachDemoDevice(EmulatedPlatform& platform, const DemoDevice& device);

// "kestrove-sample-v110.hex"
std::string SampleFileName();

// Writes the sample HEX file (the newer firmware) into folder, or into a folder of its own under the
// temporary folder when that cannot be written. The file's path, or empty on failure.
std::string WriteSampleFile(const EmulatedRig& rig, const std::string& folder);

}  // namespace kestrove::demo
