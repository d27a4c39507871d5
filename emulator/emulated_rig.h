// SPDX-License-Identifier: MIT
// One call for "a device of layout X running version V, and a HEX file of version W for it": an
// emulated platform with the device attached, its firmware, the installed and the new firmware images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "emulator/device_firmware.h"
#include "emulator/emulated_platform.h"
#include "emulator/firmware_builder.h"

namespace kestrove {

// Where the running firmware sits and what kind of image fits the device.
struct RigLayout {
    int nvmType = NVM_TYPE_BYTE;
    uint32_t nvmSize = 0x10000;
    uint32_t ssAddress = 0x0000;  // SS of the running firmware
    uint32_t dsLocation = 0x3C0;  // DS location of both images (0x3C0; 0x3000 or 0x2000 for type 1)
    uint8_t sizeClass = 0;        // the size class the device reports; 0: the class of nvmSize

    static RigLayout Type0Ss0000(uint32_t size = 0x10000) { return {NVM_TYPE_BYTE, size, 0x0000, DS_LOCATION_TYPE0}; }
    static RigLayout Type0Ss0100(uint32_t size = 0x10000) { return {NVM_TYPE_BYTE, size, 0x0100, DS_LOCATION_TYPE0}; }
    static RigLayout Type1Ss0000(uint32_t dsLocation = 0x3000) { return {NVM_TYPE_FLASH, 0x10000, 0x0000, dsLocation}; }
    static RigLayout Type1Ss1000(uint32_t dsLocation = 0x3000) { return {NVM_TYPE_FLASH, 0x10000, 0x1000, dsLocation}; }
    // The same memory reporting another size class (a 64 KiB flash that says class 1, ...).
    RigLayout ReportingClass(uint8_t reported) const {
        RigLayout l = *this;
        l.sizeClass = reported;
        return l;
    }
    // "type0-ss0000", "type0-ss0100-nvm8000", "type1-ss1000-ds2000", "type1-ss0000-ds3000-class1", ...: for
    // test names and messages.
    std::string Name() const;
};

struct RigOptions {
    RigLayout layout;
    uint16_t runningVersion = 0x100;
    std::string runningBuild{};  // up to 8 bytes; empty: the default of runningVersion
    uint16_t fileVersion = 0x101;
    uint16_t deviceId = 0x1234;
    uint16_t fileIdentity = 0x1234;  // the marker in the new file (0 with fileMarker false)
    bool fileMarker = true;
    uint32_t runningDsLength = 0x2000;
    uint32_t fileDsLength = 0x2400;
    // Spacer records in the head of both images (FirmwareRecipe): payload bytes before the type-2 record
    // and before the end of the chain.
    uint32_t spacerBeforeSections = 0;
    uint32_t spacerBeforeEnd = 0;
    // The device.
    uint16_t vendorId = 0x0A5C;
    uint16_t productId = 0x4502;
    uint16_t usagePage = 0x0001;
    uint16_t usage = 0x0003;
    std::string name = "Kestrove Remote";
    std::array<uint8_t, 6> bdAddress = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    uint8_t battery = 0xC8;
    bool wholeBlocksOnly =
        false;           // the memory ignores writes shorter than a block (DeviceFirmware::SetWholeBlocksOnly)
    bool attach = true;  // attached (and booted) at once
    EmulatedClock clock = EmulatedClock::Virtual;
    uint32_t reportLatencyMs = 0;  // each answer read takes at least this long (real time: makes a demo feel real)
    bool rebootInPlace = false;    // a reboot keeps the device's interfaces: silent for its time, no removal
};

// The device's firmware of a rig with options, its running firmware installed (also handed out when
// running is given), and the emulated device around it; for more devices on one platform.
std::shared_ptr<DeviceFirmware> MakeRigFirmware(const RigOptions& options, BuiltFirmware* running = nullptr);
EmulatedDevice MakeRigDevice(const RigOptions& options, std::shared_ptr<DeviceFirmware> firmware,
                             EmulatedPlatform& platform);

class EmulatedRig {
public:
    explicit EmulatedRig(const RigOptions& options = RigOptions());
    EmulatedRig(const EmulatedRig&) = delete;
    EmulatedRig& operator=(const EmulatedRig&) = delete;

    RigOptions options;
    EmulatedPlatform platform;
    std::shared_ptr<DeviceFirmware> firmware;
    BuiltFirmware running;  // installed in the device
    BuiltFirmware file;     // what the HEX file carries
    std::string hexText;    // file rendered as Intel HEX
    EmulatedPlatform::DeviceId device = 0;

    // Writes hexText to path; false when the file cannot be written.
    bool WriteHex(const std::string& path) const;
    // The boot check over the device's memory as it is now.
    BootInfo Boot() const { return firmware->CheckMemory(); }
    // True when the memory boots the firmware of the given version.
    bool Boots(uint16_t version) const;
    // Brings the device back after a power cut (boots from memory as it is).
    bool Reattach() { return platform.Reattach(device); }
    bool Attached() const { return platform.IsAttached(device); }
    // Path of the command collection (the second one) while attached.
    std::string CommandPath() const { return platform.Path(device, 1); }
};

}  // namespace kestrove
