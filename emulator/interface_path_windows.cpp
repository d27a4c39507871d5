// SPDX-License-Identifier: MIT
#include <cstdio>

#include "emulator/interface_path.h"

namespace kestrove {

// A collection of a Bluetooth HID device as Windows names it in its arrival and removal broadcasts:
// "\\?\HID#{00001124-0000-1000-8000-00805f9b34fb}_VID&00020a5c_PID&4502&Col02#8&2a3b4c00&0&0000#{4d1e55b2-...}",
// the HID service's UUID, the ids (vendor id source 2, USB's numbers), the collection, an instance part that
// tells attached devices apart (here the node number), and the HID interface class. The enumeration gives
// the same path in lower case on Windows; the program compares paths without regard to case.
std::string EmulatedInterfacePath(int node, uint16_t vendorId, uint16_t productId, size_t collection) {
    char path[160];
    std::snprintf(path, sizeof path,
                  "\\\\?\\HID#{00001124-0000-1000-8000-00805f9b34fb}_VID&0002%04x_PID&%04x&Col%02u#8&%08x&0&0000#"
                  "{4d1e55b2-f16f-11cf-88cb-001111000030}",
                  static_cast<unsigned>(vendorId), static_cast<unsigned>(productId),
                  static_cast<unsigned>(collection + 1), 0x2a3b4c00u + static_cast<unsigned>(node));
    return path;
}

}  // namespace kestrove
