// SPDX-License-Identifier: MIT
// What a probe handle (opened with no access) tells of a HID interface: its ids and its report
// capabilities from the class driver.
#pragma once

#include <windows.h>

#include "hid/hid_platform.h"

namespace kestrove::winhid {

bool ReadAttributes(HANDLE probe, HidAttributes& attributes);
// NoPreparsedData when the driver gives no preparsed data; Failed when the capabilities cannot be read
// from it.
CapsResult ReadCaps(HANDLE probe, HidCaps& caps);

}  // namespace kestrove::winhid
