// SPDX-License-Identifier: MIT
// What the main window does on its commands and messages, free of Qt so it can be tested and reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "shell/main_window_ops.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove {

// The main window's title, and the About item of its system menu (the last item, after a separator).
extern const char* const WINDOW_TITLE;
extern const char* const ABOUT_MENU_TEXT;

// WM_HID_CONNECTION: indicator, log line, DeviceInfoWorker on arrival, the Upgrade button.
void OnHidConnection(MainWindowOps& window, uint32_t wParam);

// Upgrade (command 1000): path checks, test open, disable the button, start UpgradeWorker (or another
// worker that takes the firmware file, such as the command line's check).
void OnUpgradeCommand(MainWindowOps& window, WorkerEntry worker = UpgradeWorker);

// A worker whose thread the system refused: a log line with the reason; an upgrade gives the button back.
void OnWorkerNotStarted(MainWindowOps& window, WorkerEntry entry, const std::error_code& reason);

// Logged when the window is to close while an upgrade runs; the window stays.
extern const char* const CLOSE_REFUSED_DURING_UPGRADE;

// Logged when the device could not be opened because another Kestrove program has it open.
extern const char* const DEVICE_IN_USE_LINE;
// Logs DEVICE_IN_USE_LINE when this thread's last open of the device failed for that reason.
void LogWhenDeviceInUse(MainWindowOps& window);

// The test open of the Upgrade command: an existing regular file we can read, not held open for
// writing by another program, path shorter than 260 characters. problem, when given, says why not.
bool CanOpenFirmwareFile(const std::string& path, std::string* problem = nullptr);
// The path alone: not empty, shorter than 260 characters.
bool FirmwarePathAccepted(const std::string& path, std::string* problem = nullptr);

// Why a firmware file is never opened by its path alone: none, or FIRMWARE_PATH_LIMIT characters or more (with
// what to do); empty when the path may be opened. The window and every command of kestrove-cli that reads a
// firmware file keep to it.
std::string FirmwarePathProblem(const std::string& path);

// The line after "Unable to open hex file!": the file and why it cannot be opened, as the upgrade says why
// a file cannot be read ("fw.hex: cannot read: No such file or directory").
std::string FirmwareOpenProblemLine(const std::string& path, const std::string& problem);

// A path of this many characters or more is never opened.
constexpr size_t FIRMWARE_PATH_LIMIT = 260;

// Characters of a UTF-8 text (the path checks count characters, not bytes).
size_t PathLengthInCharacters(const std::string& path);

}  // namespace kestrove
