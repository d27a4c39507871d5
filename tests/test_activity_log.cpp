// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ctime>

#include "shell/activity_log.h"
#include "shell/process_state.h"

namespace kestrove {
namespace {

// Checks when a log line gets its time prefix, and how the process-wide state is claimed, kept and
// reset. LocalTime builds a fixed moment from local clock digits, so the expected "14:05:09" holds
// in whatever time zone the test runs.
std::time_t LocalTime(int h, int m, int s) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // A negative value lets mktime work out daylight saving itself; a wrong fixed value could
    // shift the hour.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(ActivityLog, TimePrefixOnlyWhenWithTimeIsExactlyOne) {
    const std::time_t at = LocalTime(14, 5, 9);
    struct Case {
        int withTime;
        const char* text;
        const char* expected;
    } cases[] = {
        {1, "Device connected!", "14:05:09   Device connected!"},
        {1, "", "14:05:09   "},
        {1, "Please select a hex file first!\n", "14:05:09   Please select a hex file first!\n"},
        {0, "Device connected!", "Device connected!"},
        {2, "Device connected!", "Device connected!"},
        {-1, "x", "x"},
        {0, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatLogLine(c.text, c.withTime, at), c.expected) << c.withTime;
}

TEST(ProcessState, WorkerBusyIsClaimedOnce) {
    // The state outlives a single test, so a claim left by an earlier one must go first.
    ResetProcessState();
    EXPECT_TRUE(ClaimWorkerBusy());
    EXPECT_FALSE(ClaimWorkerBusy());
    ReleaseWorkerBusy();
    EXPECT_TRUE(ClaimWorkerBusy());
    // The second claim is still held here, so this shows that a reset drops it.
    ResetProcessState();
    EXPECT_EQ(WorkerBusy.load(), 0);
}

TEST(ProcessState, FormerVersionIsKeptAndReset) {
    SetFormerVersion("005 20260101");
    EXPECT_EQ(GetFormerVersion(), "005 20260101");
    ResetProcessState();
    EXPECT_EQ(GetFormerVersion(), "");
}

}  // namespace
}  // namespace kestrove
