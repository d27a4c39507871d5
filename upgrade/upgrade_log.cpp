// SPDX-License-Identifier: MIT
#include <cstdarg>
#include <cstdio>

#include "shell/activity_log.h"
#include "shell/main_window_ops.h"
#include "shell/process_state.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {

// Builds the upgrade's log lines and moves its progress bar. Log writes unconditionally, while
// Detail and DetailBlock write only when ShowDetails is set. The progress count lives in the run,
// so a step that starts the bar afresh must reset run.progress too.
std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return std::string();
    // vsnprintf returns the untruncated length, so a 300-character result is cut to the 255
    // characters that fit before the terminator.
    return std::string(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

void Log(UpgradeRun& run, const std::string& text) { AppendLog(run.window, text, 1); }

void Detail(UpgradeRun& run, const std::string& text) {
    if (ShowDetails.load() != 0) AppendLog(run.window, text, 1);
}

static std::string HexBytes(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

void DetailBlock(UpgradeRun& run, const char* prefix, uint32_t address, const uint8_t* block) {
    if (ShowDetails.load() == 0) return;
    // A block at 0x1000 gives one line starting 1000: and one starting 1010:, so block must hold
    // 32 bytes.
    Log(run, prefix + Format("%04X:", address) + HexBytes(block, 16));
    Log(run, prefix + Format("%04X:", address + 0x10) + HexBytes(block + 16, 16));
}

void AdvanceProgress(UpgradeRun& run, uint32_t step) {
    run.progress += step;
    run.window.SetProgressPos(run.progress);
}

}  // namespace kestrove
