// SPDX-License-Identifier: MIT
// The firmware the emulated device runs on a real kernel, shared by kestrove-uhid and
// kestrove-bt-peripheral: built in (a memory layout and a version) or taken from a HEX file, installed in
// the emulated device's memory as a previous upgrade would have left it; and the options that choose it.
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

// Option values: four hex digits at most; milliseconds up to an hour; a Bluetooth address as twelve hex
// digits, colons allowed ("00:1A:7D:DA:71:13"), in the order the device reports it.
bool ParseHex16(const char* text, uint16_t& value);
bool ParseMs(const char* text, uint32_t& value);
bool ParseAddress(const char* text, std::array<uint8_t, 6>& address);

// The firmware options both programs take: --firmware, --layout, --version, --device-id, --name,
// --address, --reboot-away. False when arg is none of them; ok false when its value is bad.
bool ParseFirmwareOption(const std::string& arg, const char* value, FirmwareOptions& options, bool& ok);
// Their help lines.
extern const char* const FIRMWARE_OPTIONS_HELP;

}  // namespace kestrove::uhid
