// SPDX-License-Identifier: MIT
// AppendLog: the one way every part of the program adds a line to the activity log.
#pragma once

#include <ctime>
#include <string>

namespace kestrove {

class MainWindowOps;

// The line as shown: "%H:%M:%S   " + text when withTime is exactly 1, else text unchanged.
std::string FormatLogLine(const std::string& text, int withTime, std::time_t now);

// Builds the line on the calling thread (so the time is that of the call) and hands it to the window.
void AppendLog(MainWindowOps& window, std::string text, int withTime);

}  // namespace kestrove
