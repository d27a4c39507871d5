// SPDX-License-Identifier: MIT
// The present HID interfaces, from the device set-up service: the set of the HID interface class,
// enumerated by index, each interface's device path (UTF-8).
#pragma once

#include <memory>

#include "hid/hid_platform.h"

namespace kestrove::winhid {

// Null when the set cannot be obtained.
std::unique_ptr<HidInterfaceSet> PresentHidInterfaces();

}  // namespace kestrove::winhid
