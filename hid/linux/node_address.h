// SPDX-License-Identifier: MIT
// The Bluetooth address of the device behind a hidraw node, without a report exchange: the kernel puts
// the remote's address in the HID device's uniq (HID_UNIQ in its uevent).
#pragma once

#include <string>

namespace kestrove::hidraw {

// HID_UNIQ of a uevent text when it is a Bluetooth address, in BlueZ's form ("00:1A:7D:DA:71:13");
// empty otherwise (a USB device's serial number, or none).
std::string BluetoothAddressOfUevent(const std::string& uevent);

// The address for an interface path of this layer, read below sysfsRoot; empty when the node has none.
std::string NodeBluetoothAddress(const std::string& interfacePath, const std::string& sysfsRoot = "/sys");

}  // namespace kestrove::hidraw
