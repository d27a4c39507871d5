// SPDX-License-Identifier: MIT
// Where firmware lives in the device's memory, as the upgrade knows it (internal to upgrade/).
#pragma once

#include <cstdint>

namespace kestrove {

// The device's kind of memory, told by the VS location of its SS (and of the image).
enum class NvmType {
    ByteWritable = 0,  // "type 0": every byte writable, nothing is erased
    Flash = 1,         // "type 1": written blocks only clear bits; areas are erased before they are written
};

namespace nvm {

// VS location of each memory type.
constexpr uint32_t VS_LOCATION_TYPE0 = 0x1C0;
constexpr uint32_t VS_LOCATION_TYPE1 = 0x2000;

// SS candidates in the device's boot order: it boots the first one whose first byte is SS_VALID.
constexpr uint32_t SS_CANDIDATES[] = {0x0000, 0x0100, 0x1000};
constexpr uint8_t SS_VALID = 0x01;
constexpr uint8_t SS_RETIRED = 0x00;  // over a type 0 SS's first byte
constexpr uint8_t SS_ERASED = 0xFF;   // a flash SS's first byte before it is written

// The SS as it is read back, and the part of the image that becomes the new SS head.
constexpr uint32_t SS_AREA_SIZE = 0x100;
constexpr uint32_t SS_COPY_SIZE = 304;  // the area, then zeros so a record head is always whole
constexpr uint32_t SS_HEAD_SIZE = 0x40;

// Record types of an SS or image head, and how far the address record is looked for.
constexpr uint8_t RECORD_END = 0x00;
constexpr uint8_t RECORD_SECTIONS = 0x02;
constexpr uint8_t RECORD_BD_ADDRESS = 0x40;
constexpr uint32_t SECTIONS_RECORD_SIZE = 3 + 8;    // type, length, DS location, VS location
constexpr uint32_t BD_ADDRESS_RECORD_SIZE = 3 + 6;  // type, length, Bluetooth address
constexpr uint32_t BD_RECORD_LIMIT = 0xC0;

// Where a new firmware goes: the other of the two SS places, and the DS place that goes with it.
constexpr uint32_t SS_AT_START = 0x0000;
constexpr uint32_t TYPE0_SECOND_SS = 0x0100;
constexpr uint32_t TYPE0_DS_OFFSET = 0x3C0;  // into the half of the memory that holds the SS
constexpr uint32_t TYPE1_SECOND_SS = 0x1000;
constexpr uint32_t TYPE1_LOW_DS = 0x3000;
constexpr uint32_t TYPE1_HIGH_DS = 0x9000;

// Exclusive end, as an image offset, of the DS part the upgrade writes. Type 0 stops this margin short
// of the half of its memory that the DS goes to, and never past TRANSFER_END_TYPE0 (the end for 64 KiB;
// the image holds 16-bit addresses, so larger memories end there too). Type 1 always ends at 0x9000.
constexpr uint32_t TRANSFER_END_TYPE0 = 0x7F00;
constexpr uint32_t TYPE0_TRANSFER_END_MARGIN = 0x100;
constexpr uint32_t TRANSFER_END_TYPE1 = 0x9000;

// Type 1 room rule: a memory of this size takes any image; a smaller one an image ending at the limit.
constexpr uint32_t TYPE1_ANY_IMAGE_SIZE = 0x10000;
constexpr uint32_t TYPE1_END_ADDRESS_LIMIT = 0x9000;

// Device addresses travel as 16 bits.
constexpr uint32_t ADDRESS_SPACE = 0x10000;

// Flash erase areas by code: [first, end).
struct EraseArea {
    uint8_t code;
    uint32_t first;
    uint32_t end;
};
constexpr EraseArea ERASE_LOW_DS = {1, TYPE1_LOW_DS, TYPE1_HIGH_DS};
constexpr EraseArea ERASE_HIGH_DS = {2, TYPE1_HIGH_DS, ADDRESS_SPACE};
constexpr EraseArea ERASE_FIRST_SS = {3, SS_AT_START, TYPE1_SECOND_SS};
constexpr EraseArea ERASE_SECOND_SS = {4, TYPE1_SECOND_SS, VS_LOCATION_TYPE1};

// The memory type of a VS location; false for a location of neither type.
bool NvmTypeOfVsLocation(uint32_t vsLocation, NvmType& type);

}  // namespace nvm
}  // namespace kestrove
