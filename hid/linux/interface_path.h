// SPDX-License-Identifier: MIT
// Interface paths of the Linux layer: one per top-level collection of a hidraw node,
// "<node>#HID#vid_0a5c&pid_4502&col01" (ids in lower-case hex, collections counted from 01).
#pragma once

#include <cstdint>
#include <string>

namespace kestrove::hidraw {

struct InterfacePath {
    std::string devnode;  // e.g. /dev/hidraw3
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    unsigned collection = 0;  // 1 for the first top-level collection
};

std::string FormatInterfacePath(const std::string& devnode, uint16_t vendorId, uint16_t productId, unsigned collection);

// Reads a path made by FormatInterfacePath. The part after the node is read without regard to letter
// case, as paths are compared that way; the node itself is kept as written.
bool ParseInterfacePath(const std::string& path, InterfacePath& out);

}  // namespace kestrove::hidraw
