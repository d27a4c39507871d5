// SPDX-License-Identifier: MIT
// The usual shapes of an emulated device: a keyboard collection, the command collection, both together.
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/emulated_device.h"

namespace kestrove {

// A keyboard collection: usage page 1, usage 6, 9-byte input and 2-byte output reports with id 1.
EmulatedCollection KeyboardCollection();
// The command collection: 42-byte reports with ids 0xB1 (answers) and 0xB2 (requests).
EmulatedCollection CommandCollection(uint16_t usagePage, uint16_t usage, std::shared_ptr<Responder> responder);
// A device as the program expects it: keyboard collection first (col01), command collection second (col02).
EmulatedDevice MakeCommandDevice(uint16_t vendorId, uint16_t productId, uint16_t usagePage, uint16_t usage,
                                 std::shared_ptr<Responder> responder);

}  // namespace kestrove
