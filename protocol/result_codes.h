// SPDX-License-Identifier: MIT
// Result codes of every device operation, and their log lines.
#pragma once

namespace kestrove {

class MainWindowOps;

constexpr int RESULT_OK = 1;
constexpr int RESULT_TIMEOUT = 2;
constexpr int RESULT_UNKNOWN_ERROR = 3;
constexpr int RESULT_NOT_CONNECTED = 4;
constexpr int RESULT_WRITE_FAIL = 5;
constexpr int RESULT_DATA_TOO_LONG = 6;
constexpr int RESULT_CHECKSUM_ERROR = 7;
constexpr int RESULT_CONTROL_FAILED = 8;
constexpr int RESULT_FILL_OVER_LENGTH = 9;
constexpr int RESULT_FILL_FAIL = 10;
constexpr int RESULT_PARAMETER_ERROR = 11;
constexpr int RESULT_RESET_FAILED = 12;

// The log line of a code, or nullptr for codes that log nothing (1, 8, anything outside 2..12).
const char* ResultMessage(int code);

// Appends the code's line with the time prefix; nothing for codes without a line.
void LogResult(MainWindowOps& window, int code);

}  // namespace kestrove
