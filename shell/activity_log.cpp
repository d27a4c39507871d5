// SPDX-License-Identifier: MIT
#include "shell/activity_log.h"

#include "shell/main_window_ops.h"

namespace kestrove {

// Turns a text into a log line, with the local time in front only on request, and passes it to the
// window; localtime_r fills a local struct, so threads logging together share no buffer.
std::string FormatLogLine(const std::string& text, int withTime, std::time_t now) {
    if (withTime != 1) return text;
    std::tm local{};
    localtime_r(&now, &local);
    char prefix[32];
    const size_t n = std::strftime(prefix, sizeof prefix, "%H:%M:%S   ", &local);
    return std::string(prefix, n) + text;
}

void AppendLog(MainWindowOps& window, std::string text, int withTime) {
    window.AddLogLine(FormatLogLine(text, withTime, std::time(nullptr)));
}

}  // namespace kestrove
