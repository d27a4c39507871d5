// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "protocol/result_codes.h"
#include "tests/support/log_window.h"

namespace kestrove {
namespace {

// Logs each code into a fresh window and checks what arrives: one line accepted by TimedLine for a
// code that has a message, nothing for a row whose line is null. ResultMessage is asked about the
// same code, so the logged and returned texts stay in step.
TEST(LogResult, WritesEachCodesLineOnceWithTheTimePrefix) {
    // The last rows are numbers that must stay silent. The lowest int is written as -2147483647 -
    // 1 because 2147483648 does not fit an int literal.
    struct Case {
        int code;
        const char* line;  // nullptr: no line
    } cases[] = {
        {RESULT_OK, nullptr},
        {RESULT_TIMEOUT, "Error - Timeout!"},
        {RESULT_UNKNOWN_ERROR, "Error - Unknown Error!"},
        {RESULT_NOT_CONNECTED, "Error - Device Not Connect!"},
        {RESULT_WRITE_FAIL, "Error - Write Fail!"},
        {RESULT_DATA_TOO_LONG, "Error - Data length too long!"},
        {RESULT_CHECKSUM_ERROR, "Error - Checksum Error!"},
        {RESULT_CONTROL_FAILED, nullptr},
        {RESULT_FILL_OVER_LENGTH, "Error - Fill over length!"},
        {RESULT_FILL_FAIL, "Error - Fill fail!"},
        {RESULT_PARAMETER_ERROR, "Error - Parameter Error!"},
        {RESULT_RESET_FAILED, "Error - Reset Failed!"},
        {0, nullptr},
        {13, nullptr},
        {-1, nullptr},
        {255, nullptr},
        {-2147483647 - 1, nullptr},
        {2147483647, nullptr},
    };
    for (const auto& c : cases) {
        LogWindow window;
        LogResult(window, c.code);
        if (!c.line) {
            EXPECT_TRUE(window.lines.empty()) << c.code;
            EXPECT_EQ(ResultMessage(c.code), nullptr) << c.code;
            continue;
        }
        // A fatal check, because lines[0] below needs an element.
        ASSERT_EQ(window.lines.size(), 1u) << c.code;
        EXPECT_TRUE(TimedLine(window.lines[0], c.line)) << c.code;
        EXPECT_STREQ(ResultMessage(c.code), c.line) << c.code;
    }
}

}  // namespace
}  // namespace kestrove
