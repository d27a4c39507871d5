// SPDX-License-Identifier: MIT
#include "tools/kestrove-uhid/uhid_report_descriptor.h"

#include <string>

namespace kestrove::uhid {

namespace {

void Item16(std::vector<uint8_t>& d, uint8_t prefix, uint16_t value) {
    d.push_back(prefix);
    d.push_back(static_cast<uint8_t>(value & 0xFF));
    d.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> KeyboardCollection() {
    return {
        // Keyboard, boot layout behind report id 1: modifiers, a reserved byte, six key codes; five LEDs out.
        0x05, 0x01,  // Usage Page (Generic Desktop)
        0x09, 0x06,  // Usage (Keyboard)
        0xA1, 0x01,  // Collection (Application)
        0x85, KEYBOARD_REPORT_ID,
        0x05, 0x07,  //   Usage Page (Keyboard)
        0x19, 0xE0,  //   Usage Minimum (Left Control)
        0x29, 0xE7,  //   Usage Maximum (Right GUI)
        0x15, 0x00,  //   Logical Minimum (0)
        0x25, 0x01,  //   Logical Maximum (1)
        0x75, 0x01,  //   Report Size (1)
        0x95, 0x08,  //   Report Count (8)
        0x81, 0x02,  //   Input (Data, Variable, Absolute)
        0x95, 0x01,  //   Report Count (1)
        0x75, 0x08,  //   Report Size (8)
        0x81, 0x01,  //   Input (Constant)
        0x95, 0x05,  //   Report Count (5)
        0x75, 0x01,  //   Report Size (1)
        0x05, 0x08,  //   Usage Page (LEDs)
        0x19, 0x01,  //   Usage Minimum (1)
        0x29, 0x05,  //   Usage Maximum (5)
        0x91, 0x02,  //   Output (Data, Variable, Absolute)
        0x95, 0x01,  //   Report Count (1)
        0x75, 0x03,  //   Report Size (3)
        0x91, 0x01,  //   Output (Constant)
        0x95, 0x06,  //   Report Count (6)
        0x75, 0x08,  //   Report Size (8)
        0x15, 0x00,  //   Logical Minimum (0)
        0x26, 0xFF,
        0x00,        //   Logical Maximum (255)
        0x05, 0x07,  //   Usage Page (Keyboard)
        0x19, 0x00,  //   Usage Minimum (0)
        0x2A, 0xFF,
        0x00,        //   Usage Maximum (255)
        0x81, 0x00,  //   Input (Data, Array, Absolute)
        0xC0,        // End Collection
    };
}

// The command collection. Its data items use a vendor page so that no input handler maps them.
std::vector<uint8_t> CommandCollection(uint16_t commandUsagePage, uint16_t commandUsage) {
    std::vector<uint8_t> d;
    Item16(d, 0x06, commandUsagePage);  // Usage Page (configured)
    Item16(d, 0x0A, commandUsage);      // Usage (configured)
    const uint8_t command[] = {
        0xA1, 0x01,  // Collection (Application)
        0x06, 0x00,
        0xFF,        //   Usage Page (Vendor 0xFF00)
        0x15, 0x00,  //   Logical Minimum (0)
        0x26, 0xFF,
        0x00,        //   Logical Maximum (255)
        0x75, 0x08,  //   Report Size (8)
        0x85, COMMAND_INPUT_REPORT_ID,
        0x09, 0x01,  //   Usage (1)
        0x95, static_cast<uint8_t>(COMMAND_REPORT_DATA_BYTES),
        0x81, 0x02,  //   Input (Data, Variable, Absolute)
        0x85, COMMAND_OUTPUT_REPORT_ID,
        0x09, 0x02,  //   Usage (2)
        0x95, static_cast<uint8_t>(COMMAND_REPORT_DATA_BYTES),
        0x91, 0x02,  //   Output (Data, Variable, Absolute)
        0xC0,        // End Collection
    };
    d.insert(d.end(), command, command + sizeof command);
    return d;
}

}  // namespace

std::vector<uint8_t> BuildReportDescriptor(uint16_t commandUsagePage, uint16_t commandUsage, CollectionOrder order) {
    std::vector<uint8_t> d = CommandCollection(commandUsagePage, commandUsage);
    const std::vector<uint8_t> keyboard = KeyboardCollection();
    if (order == CollectionOrder::KeyboardThenCommand) d.insert(d.begin(), keyboard.begin(), keyboard.end());
    if (order == CollectionOrder::CommandThenKeyboard) d.insert(d.end(), keyboard.begin(), keyboard.end());
    return d;
}

bool ParseCollectionOrder(const char* text, CollectionOrder& order) {
    const std::string name = text;
    if (name == "keyboard,command")
        order = CollectionOrder::KeyboardThenCommand;
    else if (name == "command,keyboard")
        order = CollectionOrder::CommandThenKeyboard;
    else if (name == "command")
        order = CollectionOrder::CommandOnly;
    else
        return false;
    return true;
}

}  // namespace kestrove::uhid
