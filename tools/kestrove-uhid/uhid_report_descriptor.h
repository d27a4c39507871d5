// SPDX-License-Identifier: MIT
// The report descriptor of the emulated device: a keyboard (report id 1) and the command collection
// with the configured usage page and usage, whose input report 0xB1 and output report 0xB2 each carry
// 41 data bytes. The keyboard comes first, as on the real device; or after the command collection, or
// not at all, for HID stacks that show a device only by its first top-level collection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrove::uhid {

constexpr uint8_t KEYBOARD_REPORT_ID = 0x01;
constexpr uint8_t COMMAND_INPUT_REPORT_ID = 0xB1;
constexpr uint8_t COMMAND_OUTPUT_REPORT_ID = 0xB2;
constexpr size_t COMMAND_REPORT_DATA_BYTES = 41;
// Keyboard input: id, modifiers, reserved, six key codes.
constexpr size_t KEYBOARD_INPUT_REPORT_BYTES = 9;

enum class CollectionOrder { KeyboardThenCommand, CommandThenKeyboard, CommandOnly };

std::vector<uint8_t> BuildReportDescriptor(uint16_t commandUsagePage, uint16_t commandUsage,
                                           CollectionOrder order = CollectionOrder::KeyboardThenCommand);

// "keyboard,command", "command,keyboard" or "command"; false for anything else.
bool ParseCollectionOrder(const char* text, CollectionOrder& order);

}  // namespace kestrove::uhid
