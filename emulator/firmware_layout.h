// SPDX-License-Identifier: MIT
// How the emulated device's memory is laid out: the SS candidates, the erase areas, and the header that
// starts every firmware's DS (where its version lives and how the device knows the DS is complete).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrove {

// Memory types: 0 = every byte writable, 1 = flash (a write only clears bits, erase sets 0xFF).
constexpr int NVM_TYPE_BYTE = 0;
constexpr int NVM_TYPE_FLASH = 1;

// VS location that goes with each memory type, and the DS location of the images for each.
constexpr uint32_t VS_LOCATION_TYPE0 = 0x1C0;
constexpr uint32_t VS_LOCATION_TYPE1 = 0x2000;
constexpr uint32_t DS_LOCATION_TYPE0 = 0x3C0;

// Where the device looks for an SS, in boot order.
constexpr uint32_t SS_CANDIDATES[3] = {0x0000, 0x0100, 0x1000};
constexpr uint8_t SS_VALID_MARK = 0x01;

// Record types of the SS / image head.
constexpr uint8_t RECORD_END = 0x00;
constexpr uint8_t RECORD_HEAD = 0x01;
constexpr uint8_t RECORD_SECTIONS = 0x02;
constexpr uint8_t RECORD_BD_ADDRESS = 0x40;

// The image's part that the upgrade writes ends here (exclusive), per memory type: type 0 0x100 short
// of the half of its memory, at most at 0x7F00; type 1 at 0x9000.
constexpr uint32_t TRANSFER_END_TYPE0 = 0x7F00;
constexpr uint32_t TRANSFER_END_TYPE1 = 0x9000;
uint32_t TransferEndFor(int nvmType, uint32_t nvmSize);

// Erase areas by code (inclusive first, exclusive end, as device addresses before wrapping).
struct EraseArea {
    uint32_t first;
    uint32_t end;
};
// Code 1..4; {0, 0} for an unknown code.
EraseArea EraseAreaOfCode(uint8_t code);

// DS header, little-endian fields:
//   0  magic "KSFW"
//   4  version number u16
//   6  header format (1), 1 byte; 7 reserved (0)
//   8  build, 8 characters (0-padded)
//  16  DS length u32: header included, from the DS start
//  20  CRC-32 (IEEE) of the DS bytes from DS_HEADER_SIZE up to the DS length
// The identity marker 01 02 03 04 05 H L 05 04 03 02 01 follows the header.
constexpr uint32_t DS_HEADER_SIZE = 24;
constexpr uint8_t DS_MAGIC[4] = {'K', 'S', 'F', 'W'};
constexpr uint8_t DS_HEADER_FORMAT = 1;

struct DsHeader {
    uint16_t version = 0;
    std::string build;  // up to 8 characters
    uint32_t length = 0;
    uint32_t crc = 0;
};

// Writes a header into 24 bytes at to.
void EncodeDsHeader(const DsHeader& header, uint8_t* to);
// Reads a header from 24 bytes; false when the magic or format is wrong.
bool DecodeDsHeader(const uint8_t* from, DsHeader& header);

// CRC-32 (reflected, polynomial 0xEDB88320, initial and final 0xFFFFFFFF).
uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0);

}  // namespace kestrove
