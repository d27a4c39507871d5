// SPDX-License-Identifier: MIT
#include "emulator/firmware_layout.h"

#include <algorithm>
#include <cstring>

namespace kestrove {

// Turns the layout rules into code: erase areas, transfer limits and the DS header as bytes.
// Fields are moved by shifts, so the host's byte order doesn't matter. DecodeDsHeader checks only
// magic and format; judging length and CRC is left to its caller, with Crc32 for the sum.
EraseArea EraseAreaOfCode(uint8_t code) {
    switch (code) {
        case 1: return {0x3000, 0x9000};
        case 2: return {0x9000, 0x10000};
        case 3: return {0x0000, 0x1000};
        case 4: return {0x1000, 0x2000};
        default: return {0, 0};
    }
}

uint32_t TransferEndFor(int nvmType, uint32_t nvmSize) {
    if (nvmType == NVM_TYPE_FLASH) return TRANSFER_END_TYPE1;
    // A 0x8000-byte memory gives 0x3F00; at 0x10000 the result just meets the 0x7F00 cap.
    return std::min(nvmSize / 2 - 0x100, TRANSFER_END_TYPE0);
}

namespace {

void PutU16(uint8_t* to, uint16_t v) {
    to[0] = static_cast<uint8_t>(v);
    to[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* from) {
    // The top byte is cast first because shifting it as an int could reach the sign bit.
    return from[0] | (from[1] << 8) | (from[2] << 16) | (static_cast<uint32_t>(from[3]) << 24);
}

}  // namespace

void EncodeDsHeader(const DsHeader& header, uint8_t* to) {
    // Zeroes the reserved byte and pads a short build.
    std::memset(to, 0, DS_HEADER_SIZE);
    std::memcpy(to, DS_MAGIC, 4);
    PutU16(to + 4, header.version);
    to[6] = DS_HEADER_FORMAT;
    for (size_t i = 0; i < 8 && i < header.build.size(); ++i) to[8 + i] = static_cast<uint8_t>(header.build[i]);
    PutU32(to + 16, header.length);
    PutU32(to + 20, header.crc);
}

bool DecodeDsHeader(const uint8_t* from, DsHeader& header) {
    if (std::memcmp(from, DS_MAGIC, 4) != 0 || from[6] != DS_HEADER_FORMAT) return false;
    header.version = static_cast<uint16_t>(from[4] | (from[5] << 8));
    size_t n = 0;
    while (n < 8 && from[8 + n] != 0) ++n;
    // A build of 8 characters has no terminating zero, so the length is passed explicitly.
    header.build.assign(reinterpret_cast<const char*>(from + 8), n);
    header.length = GetU32(from + 16);
    header.crc = GetU32(from + 20);
    return true;
}

namespace {

struct CrcTable {
    uint32_t entry[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // The subtraction gives an all-ones mask when the low bit is set and zero otherwise,
            // applying the polynomial without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            entry[i] = c;
        }
    }
};

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc) {
    static const CrcTable table;
    // Undoes the final inversion of an earlier result, so passing that result as crc continues the
    // sum over the next piece.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table.entry[(crc ^ data[i]) & 0xFF];
    return ~crc;
}

}  // namespace kestrove
