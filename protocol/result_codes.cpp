// SPDX-License-Identifier: MIT
#include "protocol/result_codes.h"

#include "shell/activity_log.h"

namespace kestrove {

// Turns the result codes of device operations into log lines: LogResult looks a code up with
// ResultMessage and appends the text to the window's log only when there is one. A code such as
// RESULT_TIMEOUT (2) gives a line, while RESULT_OK (1) gives nullptr, so a success leaves the log
// as it was.
const char* ResultMessage(int code) {
    switch (code) {
        case RESULT_TIMEOUT: return "Error - Timeout!";
        case RESULT_UNKNOWN_ERROR: return "Error - Unknown Error!";
        case RESULT_NOT_CONNECTED: return "Error - Device Not Connect!";
        case RESULT_WRITE_FAIL: return "Error - Write Fail!";
        case RESULT_DATA_TOO_LONG: return "Error - Data length too long!";
        case RESULT_CHECKSUM_ERROR: return "Error - Checksum Error!";
        case RESULT_FILL_OVER_LENGTH: return "Error - Fill over length!";
        case RESULT_FILL_FAIL: return "Error - Fill fail!";
        case RESULT_PARAMETER_ERROR: return "Error - Parameter Error!";
        case RESULT_RESET_FAILED: return "Error - Reset Failed!";
        default: return nullptr;  // RESULT_OK, RESULT_CONTROL_FAILED and unknown codes log nothing
    }
}

void LogResult(MainWindowOps& window, int code) {
    if (const char* message = ResultMessage(code)) AppendLog(window, message, 1);
}

}  // namespace kestrove
