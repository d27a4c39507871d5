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

// The group given at build time (-DKESTROVE_UDEV_GROUP=NAME) whose members may open the device from any
// session, such as a service or an SSH login; empty when only the user at the local seat may.
extern const char* const UDEV_RULE_GROUP;

// With a group, the rule also gives the nodes to that group with mode 0660.
std::string MakeUdevRule(uint16_t vendorId, uint16_t productId, const std::string& group);

// The rule for the device that the settings file at path names, read as the program reads it, with the
// build's group.
// False when ReadSettings fails; problem then says why.
bool MakeUdevRuleFromSettings(const std::string& path, std::string& rule, std::string& problem);

}  // namespace kestrove
