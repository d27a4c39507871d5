// SPDX-License-Identifier: MIT
// What the emulated device boots from its memory: the first SS candidate marked valid, its type-2 record,
// the DS header there and the DS's CRC. The oracle of the interruption tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrove {

struct BootInfo {
    bool bootable = false;
    std::string reason;       // why not bootable; empty when bootable
    bool ssFound = false;     // an SS candidate starts with 0x01
    uint32_t ssAddress = 0;   // the first such candidate
    uint32_t dsAddress = 0;   // from its type-2 record
    uint32_t vsLocation = 0;  // from its type-2 record
    uint16_t version = 0;     // from the DS header
    std::string build;        // from the DS header
    uint32_t dsLength = 0;    // from the DS header
    uint16_t identity = 0;    // from the marker after the DS header, 0 when it is missing
};

// memory holds size bytes (the whole NVM). There is no fallback: when the first SS marked valid leads to
// a broken firmware the device does not boot at all.
BootInfo CheckBoot(const uint8_t* memory, size_t size, int nvmType);

// "version 0x012 build B0012 from SS 0x0000 (DS 0x3000)" or "not bootable: <reason>", for test messages.
std::string DescribeBoot(const BootInfo& info);

}  // namespace kestrove
