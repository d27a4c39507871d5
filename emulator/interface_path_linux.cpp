// SPDX-License-Identifier: MIT
#include <cstdio>

#include "emulator/interface_path.h"

namespace kestrove {

// "/dev/hidraw0#HID#vid_0a5c&pid_4502&col02", as hid/linux names a node's collections.
std::string EmulatedInterfacePath(int node, uint16_t vendorId, uint16_t productId, size_t collection) {
    char path[96];
    std::snprintf(path, sizeof path, "/dev/hidraw%d#HID#vid_%04x&pid_%04x&col%02u", node,
                  static_cast<unsigned>(vendorId), static_cast<unsigned>(productId),
                  static_cast<unsigned>(collection + 1));
    return path;
}

}  // namespace kestrove
