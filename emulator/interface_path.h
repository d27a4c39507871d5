// SPDX-License-Identifier: MIT
// The path an emulated interface goes by, in the form of the system the program is built for: a hidraw
// node with our own suffix on Linux, a HID interface path on Windows. The build picks the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrove {

// node: the number the emulator gives the attached device (the hidraw number on Linux); collection counts
// from 0. Every path holds "HID" after its first character and the ids as lower-case "%04x", as the
// arrival test of the window wants.
std::string EmulatedInterfacePath(int node, uint16_t vendorId, uint16_t productId, size_t collection);

}  // namespace kestrove
