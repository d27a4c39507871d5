// SPDX-License-Identifier: MIT
// The settings file setting.ini beside the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrove {

// Folder of the running program, ending with '/'; empty when /proc/self/exe cannot be read.
std::string GetModuleDirectory();

// setting.ini in folder (as GetModuleDirectory gives it). Empty when the folder is unknown: the working
// folder is never searched, and ReadSettings fails on the empty path.
std::string SettingsPathIn(const std::string& folder);
// SettingsPathIn(GetModuleDirectory()).
std::string DefaultSettingsPath();

// Reads [Device] from path. On true the four matching values are set; the flags ShowDetails and
// IgnoreLowBatLevel (shell/process_state.h) are set as a side effect. On false, problem says why in a
// few words ("cannot read: not a regular file (a FIFO)", "VendorID missing or empty").
bool ReadSettings(const std::string& path, uint16_t& vendorId, uint16_t& productId, uint16_t& usagePage,
                  uint16_t& usage, std::string& problem);
bool ReadSettings(const std::string& path, uint16_t& vendorId, uint16_t& productId, uint16_t& usagePage,
                  uint16_t& usage);

// [Device] ReconnectTimeout of path: how many seconds kestrove-cli waits for a rebooted device, a whole
// number from 1 to RECONNECT_TIMEOUT_MAX_S. True with seconds set when the key holds one; true with seconds
// left as they are when the file cannot be read or has no such key; false with problem set for anything else.
constexpr unsigned RECONNECT_TIMEOUT_MAX_S = 3600;
bool ReadReconnectTimeout(const std::string& path, unsigned& seconds, std::string& problem);
// Whether text is a whole number of seconds from 1 to RECONNECT_TIMEOUT_MAX_S; seconds set when it is.
bool ParseReconnectTimeout(const std::string& text, unsigned& seconds);

// The values of path's [Device] that ReadSettings reads otherwise than they are written: characters after a
// hexadecimal number are left out ("VendorID=0A5G is read as 0x00A5: \"G\" after the number is not part of
// it"). One line each, empty when there are none or the file cannot be read.
std::vector<std::string> SettingsWarnings(const std::string& path);

// The message shown when ReadSettings fails.
extern const char* const SETTINGS_FAILURE_MESSAGE;

}  // namespace kestrove
