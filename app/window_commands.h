// What the main window does on its commands and messages, free of Qt so it can be tested and reused.
#pragma once

#include <cstdint>
#include <string>

namespace kestrove {

class MainWindowOps;

// WM_HID_CONNECTION: indicator, log line, DeviceInfoWorker on arrival, the Upgrade button.
void OnHidConnection(MainWindowOps& window, uint32_t wParam);

// Upgrade (command 1000): path checks, test open, disable the button, start UpgradeWorker.
void OnUpgradeCommand(MainWindowOps& window);

// The test open of the Upgrade command: an existing regular file we can read, not held open for
// writing by another program, path shorter than 260 characters.
bool CanOpenFirmwareFile(const std::string& path);

}  // namespace kestrove
