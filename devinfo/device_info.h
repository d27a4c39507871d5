// SPDX-License-Identifier: MIT
// Connection check, device-information workers and the retry timer.
#pragma once

#include <cstdint>
#include <string>

namespace kestrove {

class MainWindowOps;

// Enumerates, sets the indicator and the Upgrade button; with startInfo 1 starts AllDevicesInfoWorker.
void CheckConnection(MainWindowOps& window, int startInfo);
void DeviceInfoWorker(MainWindowOps& window);
void AllDevicesInfoWorker(MainWindowOps& window);
// The window's WM_TIMER handler for the retry timer.
void OnTimer(MainWindowOps& window);

// The six lines of the device information block, logged without the time prefix.
void LogDeviceInformation(MainWindowOps& window, const std::string& name, const std::string& number,
                          const std::string& build, const uint8_t address[6], uint8_t battery);

// "%0.f%%" of battery / 255 * 100.
std::string BatteryPercentText(uint8_t battery);
// The same percentage as a number (0 .. 100).
unsigned BatteryPercent(uint8_t battery);
// Twelve upper-case hex digits in the order received.
std::string AddressText(const uint8_t address[6]);

}  // namespace kestrove
