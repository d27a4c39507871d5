// SPDX-License-Identifier: MIT
// Builds Intel HEX record lines for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrove {

inline std::string HexByte(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// ":" count address type payload checksum, no line end. The checksum is right unless checksumDelta is
// given; count is the payload size unless given.
inline std::string HexRecord(uint16_t address, uint8_t type, const std::vector<uint8_t>& payload, int checksumDelta = 0,
                             int count = -1) {
    const unsigned n = count < 0 ? static_cast<unsigned>(payload.size()) : static_cast<unsigned>(count);
    unsigned sum = n + (address >> 8) + (address & 0xFF) + type;
    std::string line = ":" + HexByte(n) + HexByte(address >> 8) + HexByte(address) + HexByte(type);
    for (uint8_t b : payload) {
        line += HexByte(b);
        sum += b;
    }
    return line + HexByte(0x100 - (sum & 0xFF) + static_cast<unsigned>(checksumDelta));
}

inline std::string DataRecord(uint16_t address, const std::vector<uint8_t>& data, int checksumDelta = 0) {
    return HexRecord(address, 0x00, data, checksumDelta);
}

// The end-of-file record (type 01); every file that is not cut short ends with it.
inline std::string EndOfFileRecord() { return ":00000001FF"; }

// Type 02 (segment) or 04 (linear) with a two-byte value.
inline std::string ExtendedRecord(uint8_t type, uint16_t value, int checksumDelta = 0) {
    return HexRecord(0, type, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}, checksumDelta);
}

}  // namespace kestrove
