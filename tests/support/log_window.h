// SPDX-License-Identifier: MIT
// A MainWindowOps that keeps only log lines, for code that needs nothing else of the window.
// Header-only, so a test can use it while linking just its own module. Any other call aborts the test.
#pragma once

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/main_window_ops.h"

namespace kestrove {

class LogWindow : public MainWindowOps {
public:
    std::string path;  // what GetFirmwarePath returns
    std::vector<std::string> lines;

    void AddLogLine(const std::string& line) override { lines.push_back(line); }
    std::string GetFirmwarePath() override { return path; }
    void SetStatusText(const std::string&) override { std::abort(); }
    void EnableUpgrade(bool) override { std::abort(); }
    void ShowConnectionIndicator(bool, const std::string&) override { std::abort(); }
    void SetVersionTexts(const std::string&, const std::string&) override { std::abort(); }
    void SetProgressRange(uint32_t) override { std::abort(); }
    void SetProgressPos(uint32_t) override { std::abort(); }
    void PostHidConnection(uint32_t) override { std::abort(); }
    void SetTimer(unsigned, unsigned) override { std::abort(); }
    void KillTimer(unsigned) override { std::abort(); }
    void BringToFront() override { std::abort(); }
    void StartWorker(WorkerEntry) override { std::abort(); }
    void WatchDeviceBroadcasts(int) override { std::abort(); }
    CHidDevice& Device() override { std::abort(); }
};

// line is "HH:MM:SS   " followed by exactly text.
inline ::testing::AssertionResult TimedLine(const std::string& line, const std::string& text) {
    static const std::regex prefix("^[0-2][0-9]:[0-5][0-9]:[0-6][0-9]   ");
    if (line.size() != 11 + text.size() || !std::regex_search(line, prefix) || line.compare(11, text.size(), text) != 0)
        return ::testing::AssertionFailure() << "line \"" << line << "\" is not the time + \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

}  // namespace kestrove
