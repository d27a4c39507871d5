// SPDX-License-Identifier: MIT
// `kestrove-cli devices`' view of BlueZ: the Bluetooth devices of setting.ini's ids that BlueZ knows but
// that are not connected, or connected without a HID node here, each with its state and one remedy; and
// those connected with their node, each with its state and what would keep it from coming back after the
// reboot at the end of an upgrade.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bluez/device_state.h"

namespace kestrove::cli {

// The devices of devices that have no node among nodeAddresses (BlueZ's form, or the twelve digits a
// device reported), or are not connected.
std::vector<bluez::DeviceState> DevicesWithoutNode(const std::vector<bluez::DeviceState>& devices,
                                                   const std::vector<std::string>& nodeAddresses);

// Prints them to out under a heading, each with its state and remedy; nothing when there are none.
void PrintDevicesWithoutNode(const std::vector<bluez::DeviceState>& devices, std::FILE* out);

// The connected devices of devices that have a node among nodeAddresses.
std::vector<bluez::DeviceState> DevicesWithNode(const std::vector<bluez::DeviceState>& devices,
                                                const std::vector<std::string>& nodeAddresses);

// Prints them to out under a heading, each with its state and, when one applies (blocked, not bonded, not
// trusted), its remedy; nothing when there are none.
void PrintDevicesWithNode(const std::vector<bluez::DeviceState>& devices, std::FILE* out);

}  // namespace kestrove::cli
