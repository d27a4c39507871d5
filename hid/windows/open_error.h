// SPDX-License-Identifier: MIT
// Why a read/write open of a HID interface failed, as the errno value HidPlatform::LastOpenError gives
// (the reasons a user can act on: EBUSY another program holds the device without sharing it, EACCES
// no permission, ENODEV the interface went away; EIO anything else).
#pragma once

#include <cstdint>

namespace kestrove::winhid {

int OpenErrorFromSystem(uint32_t error);

}  // namespace kestrove::winhid
