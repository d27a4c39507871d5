// SPDX-License-Identifier: MIT
#include "emulator/device_presets.h"

#include <utility>

namespace kestrove {

// Fills in plain descriptions; a command device takes the caller's ids and responder, while its
// keyboard collection has no responder and so never answers.
EmulatedCollection KeyboardCollection() {
    EmulatedCollection keyboard;
    keyboard.usagePage = 0x0001;
    keyboard.usage = 0x0006;
    keyboard.inputLength = 9;
    keyboard.outputLength = 2;
    keyboard.reportIds = {0x01};
    return keyboard;
}

EmulatedCollection CommandCollection(uint16_t usagePage, uint16_t usage, std::shared_ptr<Responder> responder) {
    EmulatedCollection command;
    command.usagePage = usagePage;
    command.usage = usage;
    command.inputLength = 42;
    command.outputLength = 42;
    // These ids must not overlap the keyboard's: an injected report starting with 0xB1 goes to the
    // first collection that lists it, here index 1.
    command.reportIds = {0xB1, 0xB2};
    command.responder = std::move(responder);
    return command;
}

EmulatedDevice MakeCommandDevice(uint16_t vendorId, uint16_t productId, uint16_t usagePage, uint16_t usage,
                                 std::shared_ptr<Responder> responder) {
    EmulatedDevice device;
    device.vendorId = vendorId;
    device.productId = productId;
    device.collections = {KeyboardCollection(), CommandCollection(usagePage, usage, std::move(responder))};
    return device;
}

}  // namespace kestrove
