// SPDX-License-Identifier: MIT
// The udev rule for the device of setting.ini: the user at the local seat may open its hidraw nodes,
// over USB and over Bluetooth, and no other HID device's. The package ships the rule made from its own
// setting.ini by this same code, so the rule and the program always name the same device.
#pragma once

#include <cstdint>
#include <string>

namespace kestrove {

// The rule's file name, in /usr/lib/udev/rules.d (the package) or /etc/udev/rules.d (an administrator's,
// which takes its place).
extern const char* const UDEV_RULE_FILE_NAME;

// The first line of every rule made here, so a made rule can be told from a hand-written one.
extern const char* const UDEV_RULE_FIRST_LINE;

std::string MakeUdevRule(uint16_t vendorId, uint16_t productId);

// The rule for the device that the settings file at path names, read as the program reads it.
// False when ReadSettings fails; problem then says why.
bool MakeUdevRuleFromSettings(const std::string& path, std::string& rule, std::string& problem);

}  // namespace kestrove
