// SPDX-License-Identifier: MIT
#include "emulator/boot_check.h"

#include <cstdio>

#include "emulator/firmware_layout.h"

namespace kestrove {

namespace {

// Reads memory through the device's address decoder: addresses wrap modulo the memory size.
uint8_t At(const uint8_t* memory, size_t size, uint64_t address) { return memory[address % size]; }

// Little-endian: the bytes 00 30 00 00 give 0x3000. The cast comes before the shift so that the
// top byte is not shifted into an int's sign bit.
uint32_t U32At(const uint8_t* memory, size_t size, uint64_t address) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(At(memory, size, address + i)) << (8 * i);
    return v;
}

// Takes info by value and keeps what was filled in so far, so a failed result still shows how far
// the check came.
BootInfo Fail(BootInfo info, const std::string& reason) {
    info.bootable = false;
    info.reason = reason;
    return info;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

}  // namespace

// Each step relies on the one before it: SS, record chain, DS location, DS header, length, CRC.
// The first that fails sets the reason.
BootInfo CheckBoot(const uint8_t* memory, size_t size, int nvmType) {
    BootInfo info;
    if (memory == nullptr || size == 0) return Fail(info, "no memory");

    for (uint32_t candidate : SS_CANDIDATES) {
        // This read does not wrap as At does, hence the size test before it.
        if (candidate < size && memory[candidate] == SS_VALID_MARK) {
            info.ssFound = true;
            info.ssAddress = candidate;
            break;
        }
    }
    if (!info.ssFound) return Fail(info, "no valid SS");

    // The record chain: records starting below offset 256, type 0 ends it.
    bool sections = false;
    uint32_t offset = 0;
    while (offset < 256) {
        uint8_t type = At(memory, size, info.ssAddress + offset);
        if (type == RECORD_END) break;
        if (type == RECORD_SECTIONS) {
            // The fields follow the record's 3-byte head: the DS address in bytes 3 to 6, the VS
            // location in bytes 7 to 10.
            info.dsAddress = U32At(memory, size, info.ssAddress + offset + 3);
            info.vsLocation = U32At(memory, size, info.ssAddress + offset + 7);
            sections = true;
            break;
        }
        uint32_t length =
            At(memory, size, info.ssAddress + offset + 1) | (At(memory, size, info.ssAddress + offset + 2) << 8);
        // One type byte, two length bytes (low byte first) and the payload: a record of length 9
        // at offset 0 puts the next at 12. The step is at least 3, so the loop ends even on zero
        // lengths.
        offset += 3 + length;
    }
    if (!sections) return Fail(info, "SS at " + Hex(info.ssAddress) + " has no type-2 record");

    uint32_t expectedVs = nvmType == NVM_TYPE_FLASH ? VS_LOCATION_TYPE1 : VS_LOCATION_TYPE0;
    if (info.vsLocation != expectedVs) return Fail(info, "VS location " + Hex(info.vsLocation) + " does not fit");
    // The first test keeps the subtraction from wrapping. Together they put the whole header
    // inside memory, which DecodeDsHeader needs because ds is a plain pointer.
    if (info.dsAddress >= size || size - info.dsAddress < DS_HEADER_SIZE)
        return Fail(info, "DS location " + Hex(info.dsAddress) + " outside memory");

    const uint8_t* ds = memory + info.dsAddress;
    DsHeader header;
    if (!DecodeDsHeader(ds, header)) return Fail(info, "no DS header at " + Hex(info.dsAddress));
    info.version = header.version;
    info.build = header.build;
    info.dsLength = header.length;
    // Has to precede the CRC: it keeps the length passed to Crc32 from wrapping below zero and its
    // reads inside memory.
    if (header.length < DS_HEADER_SIZE || header.length > size - info.dsAddress)
        return Fail(info, "DS length " + Hex(header.length) + " does not fit");
    if (Crc32(ds + DS_HEADER_SIZE, header.length - DS_HEADER_SIZE) != header.crc)
        return Fail(info, "DS at " + Hex(info.dsAddress) + " fails its CRC");

    static const uint8_t head[5] = {1, 2, 3, 4, 5};
    static const uint8_t tail[5] = {5, 4, 3, 2, 1};
    // The 12 marker bytes are head (0 to 4), the identity with its high byte first (5 and 6) and
    // tail (7 to 11): 2A 17 gives 0x2A17. Without a marker identity stays 0 and the firmware still
    // boots.
    if (header.length >= DS_HEADER_SIZE + 12) {
        const uint8_t* m = ds + DS_HEADER_SIZE;
        bool marker = true;
        for (int i = 0; i < 5; ++i) marker = marker && m[i] == head[i] && m[7 + i] == tail[i];
        if (marker) info.identity = static_cast<uint16_t>(m[5] << 8 | m[6]);
    }
    info.bootable = true;
    return info;
}

std::string DescribeBoot(const BootInfo& info) {
    if (!info.bootable) return "not bootable: " + info.reason;
    char text[160];
    std::snprintf(text, sizeof text, "version 0x%03X build %s from SS 0x%04X (DS 0x%04X)", info.version,
                  info.build.c_str(), info.ssAddress, info.dsAddress);
    return text;
}

}  // namespace kestrove
