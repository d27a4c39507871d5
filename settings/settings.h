// SPDX-License-Identifier: MIT
// The settings file setting.ini beside the program.
#pragma once

#include <cstdint>
#include <string>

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

// The message shown when ReadSettings fails.
extern const char* const SETTINGS_FAILURE_MESSAGE;

}  // namespace kestrove
