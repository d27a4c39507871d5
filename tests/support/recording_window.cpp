// SPDX-License-Identifier: MIT
#include "tests/support/recording_window.h"

#include "handlers/window_commands.h"

namespace kestrove {

// Stands in for the main window in tests by turning window calls into texts and keeping the values
// they carried in public fields. Record appends each text under lock_, so entries made by
// different worker threads never mix; Lines and Texts filter a copy taken by Calls. Posted HID
// messages also go into a queue of their own, where they wait until a test calls DispatchPosted on
// the thread that plays the window.
void RecordingWindow::Record(std::string call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingWindow::Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<std::string> RecordingWindow::Lines() {
    std::vector<std::string> lines;
    // Calls returns a copy, so the lock is already free while the loop runs and a worker can go on
    // recording.
    for (const auto& call : Calls())
        if (call.rfind("log:", 0) == 0) lines.push_back(call.substr(4));
    return lines;
}

// The prefix is 11 characters, as in "14:05:09   ": eight for the clock and three spaces. Only
// digits and separators are checked, not ranges, so "99:99:99   " passes too.
static bool HasTimePrefix(const std::string& s) {
    if (s.size() < 11) return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (s[i] < '0' || s[i] > '9') return false;
    return s[2] == ':' && s[5] == ':' && s.compare(8, 3, "   ") == 0;
}

std::vector<std::string> RecordingWindow::Texts() {
    std::vector<std::string> texts;
    for (const auto& line : Lines()) texts.push_back(HasTimePrefix(line) ? line.substr(11) : line);
    return texts;
}

void RecordingWindow::ClearCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
}

void RecordingWindow::AddLogLine(const std::string& line) { Record("log:" + line); }

void RecordingWindow::SetStatusText(const std::string& text) {
    statusText = text;
    Record("status:" + text);
}

void RecordingWindow::EnableUpgrade(bool enabled) {
    upgradeEnabled = enabled;
    Record(std::string("enable:") + (enabled ? "1" : "0"));
}

void RecordingWindow::ShowConnectionIndicator(bool isConnected, const std::string& text) {
    connected = isConnected;
    indicatorText = text;
    Record(std::string("indicator:") + (isConnected ? "1:" : "0:") + text);
}

void RecordingWindow::SetVersionTexts(const std::string& current, const std::string& former) {
    currentVersion = current;
    formerVersion = former;
    Record("versions:" + current + "|" + former);
}

std::string RecordingWindow::GetFirmwarePath() { return path; }

void RecordingWindow::SetProgressRange(uint32_t wParam) {
    // Only the low 16 bits count: 0x000103E8 is kept and recorded as 1000.
    progressRange = wParam & 0xFFFF;
    Record("range:" + std::to_string(wParam & 0xFFFF));
}

void RecordingWindow::SetProgressPos(uint32_t wParam) {
    progressPos = wParam;
    Record("pos:" + std::to_string(wParam));
}

void RecordingWindow::PostHidConnection(uint32_t wParam) {
    {
        // This scope ends before Record, which takes the same non-recursive mutex and would
        // otherwise lock it twice on one thread.
        std::lock_guard<std::mutex> guard(lock_);
        posted_.push_back(wParam);
    }
    Record("post:" + std::to_string(wParam));
}

void RecordingWindow::SetTimer(unsigned id, unsigned periodMs) {
    timerRunning = true;
    timerPeriod = periodMs;
    Record("settimer:" + std::to_string(id) + ":" + std::to_string(periodMs));
}

void RecordingWindow::KillTimer(unsigned id) {
    timerRunning = false;
    Record("killtimer:" + std::to_string(id));
}

void RecordingWindow::BringToFront() { Record("front"); }

void RecordingWindow::StartWorker(WorkerEntry entry) {
    Record("worker");
    if (runWorkersInline) {
        // The entry has finished when StartWorker returns, so its calls follow "worker" in the
        // record.
        entry(*this);
        return;
    }
    // A non-zero error code means that no thread runs the entry; "worker" has been recorded by
    // then all the same.
    if (std::error_code refused = workers_.Start(entry, *this)) OnWorkerNotStarted(*this, entry, refused);
}

void RecordingWindow::WatchDeviceBroadcasts(int fd) {
    broadcastFd = fd;
    Record("watch");
}

std::vector<uint32_t> RecordingWindow::Posted() {
    std::lock_guard<std::mutex> guard(lock_);
    return posted_;
}

void RecordingWindow::DispatchPosted() {
    for (;;) {
        uint32_t wParam;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (posted_.empty()) return;
            wParam = posted_.front();
            posted_.erase(posted_.begin());
        }
        // Handled with the lock released, because the handler may call back into this window.
        // Messages it posts meanwhile are served by this same loop, oldest first.
        OnHidConnection(*this, wParam);
    }
}

}  // namespace kestrove
