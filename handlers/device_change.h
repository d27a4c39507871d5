// SPDX-License-Identifier: MIT
// Device arrival and removal: keeps the device record in step and tells the window.
#pragma once

#include <cstdint>

#include "hid/hid_platform.h"

namespace kestrove {

class CHidDevice;
class MainWindowOps;

// Starts the platform's broadcasts and has the window watch them.
void RegisterHidNotification(MainWindowOps& window);

// The window's handler for one broadcast; defers while a worker runs. Always 0.
int OnDeviceChange(MainWindowOps& window, const DeviceBroadcast& broadcast);

// Examines one broadcast: updates the record and posts WM_HID_CONNECTION.
void HandleDeviceChange(CHidDevice& device, MainWindowOps& window, const DeviceBroadcast& broadcast);

}  // namespace kestrove
