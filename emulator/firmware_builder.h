// SPDX-License-Identifier: MIT
// Firmware fixtures: build a firmware image of either memory type, render it as Intel HEX, and install
// it into an emulated device's memory as a previous upgrade would have left it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/firmware_layout.h"

namespace kestrove {

class DeviceFirmware;

struct FirmwareRecipe {
    int nvmType = NVM_TYPE_BYTE;
    uint32_t nvmSize = 0x10000;  // the memory it is built for: type 0 transfers less of a smaller one
    uint32_t dsLocation = 0;     // 0: 0x3C0 for type 0, 0x3000 for type 1 (0x2000 is the other type 1 choice)
    uint16_t version = 0x100;
    std::string build;  // empty: "B" + the version as 7 hex digits, e.g. B0000100
    uint16_t deviceId = 0x1234;
    bool identityMarker = true;
    uint32_t dsLength = 0x2000;                             // header included; cut to what the upgrade transfers
    uint32_t seed = 0;                                      // varies the payload; 0: derived from version and id
    std::array<uint8_t, 6> bdAddress = {0, 0, 0, 0, 0, 0};  // the 0x40 record as the file carries it
    // Spacer records (type 0x03 with this many payload bytes; 0: none) that move the head's records:
    // one before the type-2 record, one between the 0x40 record and the end of the chain. They make
    // heads whose records cross the 32-byte block boundary, or run past the 64 bytes of an SS head.
    uint32_t spacerBeforeSections = 0;
    uint32_t spacerBeforeEnd = 0;
};

struct BuiltFirmware {
    FirmwareRecipe recipe;  // as given, with the defaults filled in
    uint8_t fill = 0x00;    // 0x00 for type 0, 0xFF for type 1 (what LoadFirmwareImage chooses)
    uint32_t dsLocation = 0;
    uint32_t vsLocation = 0;
    uint32_t transferEnd = 0;     // exclusive end of the part the upgrade writes
    uint32_t endAddress = 0;      // highest address holding data
    uint32_t headLength = 0;      // bytes of the record chain, end record included
    uint32_t dsFieldOffset = 0;   // payload of the type-2 record
    uint32_t bdRecordOffset = 0;  // start of the type-0x40 record
    std::vector<uint8_t> image;   // 0x10000 bytes, as LoadFirmwareImage would build it
};

// The image head (offsets): 01 01 00 01 | 02 08 00 DS(4) VS(4) | 40 06 00 address(6) | 00, all within
// the first 32 bytes unless spacers are asked for; the DS starts with the DS header, then the identity
// marker, then payload.
// Throws std::invalid_argument for a DS location below 0x40 or too close to the end of the image.
BuiltFirmware BuildFirmware(const FirmwareRecipe& recipe);

// Intel HEX text: an extended linear address record 0, data records of bytesPerRecord (16 or 32) bytes
// over the head and the DS only, and the end-of-file record. Lines end in "\r\n" when crlf is set.
std::string RenderIntelHex(const BuiltFirmware& firmware, unsigned bytesPerRecord = 16, bool crlf = false);
bool WriteHexFile(const BuiltFirmware& firmware, const std::string& path, unsigned bytesPerRecord = 16);

// The DS address a previous upgrade leaves with its SS at ssAddress: type 0: 0x0000 -> 0x3C0, others ->
// size / 2 + 0x3C0; type 1: 0x0000 -> 0x3000, others -> 0x9000.
uint32_t MatchingDsAddress(int nvmType, uint32_t nvmSize, uint32_t ssAddress);

// The SS head (image bytes 0x00..0x3F, or the whole chain when it is longer) with the DS field set to
// dsAddress and bdAddress reversed into the type-0x40 record, as the upgrade writes it.
std::vector<uint8_t> SsHeadFor(const BuiltFirmware& firmware, uint32_t dsAddress,
                               const std::array<uint8_t, 6>& bdAddress);

// Writes the head at ssAddress and the image's DS part (DS location up to the transfer end for the
// device's memory) at dsAddress (0xFFFFFFFF: MatchingDsAddress), with the device's own Bluetooth
// address, and invalidates any SS that would boot before it. Raw writes: no flash rules.
constexpr uint32_t MATCHING_DS_ADDRESS = 0xFFFFFFFF;
void InstallFirmware(DeviceFirmware& device, const BuiltFirmware& firmware, uint32_t ssAddress,
                     uint32_t dsAddress = MATCHING_DS_ADDRESS);

}  // namespace kestrove
