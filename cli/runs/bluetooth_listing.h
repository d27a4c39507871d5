// SPDX-License-Identifier: MIT
// `kestrove-cli devices`' view of BlueZ: the Bluetooth devices of setting.ini's ids that BlueZ knows but
// that are not connected, or connected without a HID node here, each with its state and one remedy.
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

}  // namespace kestrove::cli
