// SPDX-License-Identifier: MIT
// What the layer learns of one hidraw node from sysfs: the ids of its HID device, its report descriptor
// and so its top-level collections, each of which is one interface with its own path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hid/report_descriptor.h"

struct udev;
struct udev_device;

namespace kestrove::hidraw {

struct HidrawNode {
    std::string devnode;  // /dev/hidrawN
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool descriptorRead = false;  // false: the report descriptor could not be read
    DescriptorParse descriptor;   // meaningful when descriptorRead

    // A node whose descriptor we cannot read or parse still counts as one interface, so its
    // failure shows when that interface is queried.
    unsigned InterfaceCount() const;
    std::vector<std::string> InterfacePaths() const;
};

// "bus:vendor:product" in hex, as the HID device's HID_ID property gives it.
bool ParseHidId(const char* text, uint16_t& vendorId, uint16_t& productId);

// Reads a whole (small) file; false, with errno set, when it cannot be opened or read or passes 64 KiB.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// Fills node from a hidraw udev device and its parent HID device. False when the node has no device
// file or no parent HID device with ids: the interface's path cannot be formed.
bool DescribeHidrawDevice(udev_device* hidrawDevice, HidrawNode& node);

// Finds the hidraw device of a character device number and describes it. False when sysfs has no
// such hidraw device any more.
bool DescribeHidrawDevnum(udev* context, dev_t devnum, const std::string& devnode, HidrawNode& node);

}  // namespace kestrove::hidraw
