// SPDX-License-Identifier: MIT
// What an emulated device looks like to the emulated HID platform: its ids and its top-level collections.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/responder.h"

namespace kestrove {

// One top-level collection of an emulated device: one HID interface with its own path.
struct EmulatedCollection {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputLength = 0;   // largest input report in bytes, report id byte included
    uint16_t outputLength = 0;  // largest output report in bytes, report id byte included
    // Report ids this collection owns; InjectInputReport routes a report to the collection owning its id.
    std::vector<uint8_t> reportIds;
    // Takes the collection's output reports. Null: reports are accepted and never answered.
    std::shared_ptr<Responder> responder;
};

struct EmulatedDevice {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::vector<EmulatedCollection> collections;
};

}  // namespace kestrove
