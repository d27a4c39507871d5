// SPDX-License-Identifier: MIT
// The firmware the uhid device runs: built in (a memory layout and a version) or taken from a HEX file,
// installed in the emulated device's memory as a previous upgrade would have left it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "emulator/device_firmware.h"
#include "emulator/emulated_rig.h"
#include "emulator/firmware_builder.h"

namespace kestrove::uhid {

struct FirmwareOptions {
    RigLayout layout = RigLayout::Type0Ss0000();
    uint16_t version = 0x100;
    uint16_t deviceId = 0x1234;
    std::string hexFile;  // when set: the running firmware comes from this file (its DS location names the layout)
    std::string name = "Kestrove Remote";
    std::array<uint8_t, 6> bdAddress = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    uint8_t battery = 0xC8;
    uint32_t rebootAwayMs = DEFAULT_REBOOT_AWAY_MS;
};

// "type0-ss0000", "type0-ss0100", "type1-ss1000" (DS location 0x3000), "type1-ss0000-ds2000", as
// RigLayout::Name() writes them; an optional "-nvm8000" / "-nvm10000" / "-nvm80000" sets the memory size.
bool ParseLayout(const std::string& text, RigLayout& layout);

// The firmware of the layout with that version and device id, as its HEX file carries it.
BuiltFirmware BuildLayoutFirmware(const RigLayout& layout, uint16_t version, uint16_t deviceId);

// Reads a HEX file made for the device: its record chain, DS header and identity marker. False with
// error set when the file is unreadable or not a firmware the emulated device can boot.
bool LoadFirmwareFile(const std::string& path, BuiltFirmware& firmware, std::string& error);

// The device firmware with the running firmware installed and booted. Null with error set on failure.
std::shared_ptr<DeviceFirmware> MakeDeviceFirmware(const FirmwareOptions& options, std::string& error);

}  // namespace kestrove::uhid
