// SPDX-License-Identifier: MIT
// The main window's operations on a terminal: kestrove-cli runs the program's own workers with it.
// Log lines go to the console as they come; the status text and the progress bar become its status
// line on a terminal, or short "-- " lines elsewhere (cli/output/progress_report.h). The thread that calls
// Run() plays the window thread: it handles posted messages, device broadcasts and the retry timer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/output/console.h"
#include "cli/output/progress_report.h"
#include "hid/hid_device.h"
#include "os/waitable_event.h"
#include "shell/main_window_ops.h"
#include "shell/worker_set.h"

namespace kestrove::cli {

class ConsoleWindow : public MainWindowOps {
public:
    // interactive: out is a terminal, so the status and progress share one line that is redrawn.
    ConsoleWindow(HidPlatform& platform, std::FILE* out, bool interactive);
    // Output through the given console; the clock times the transfer rate.
    ConsoleWindow(HidPlatform& platform, std::unique_ptr<Console> console,
                  ProgressReport::Clock clock = ProgressReport::SteadyMs);
    ~ConsoleWindow() override;  // waits for every worker
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    // What the path field holds.
    void SetFirmwarePath(const std::string& path);

    // Serves the window's duties on the calling thread until nothing is left to do (no worker, no
    // posted message, no timer) or until stop() holds; then waits for the workers that still run.
    // stop is asked on the calling thread between events. Timer time passes only through the
    // platform's Sleep, so an emulated platform runs it without waiting.
    void Run(const std::function<bool()>& stop = {});

    // Clears the progress line before the caller writes its own lines.
    void EndProgressLine();

    // What the window shows now.
    bool SawLogText(const std::string& text);  // a log line equal to text, time prefix aside
    std::vector<std::string> LogLines();
    std::string StatusText();
    bool UpgradeEnabled();
    bool Connected();
    std::string CurrentVersion();
    std::string FormerVersionText();
    bool TimerRunning();
    // Workers started so far, and how many of them have ended.
    int WorkersStarted();
    bool WorkerRunning(WorkerEntry entry);

    // MainWindowOps
    void AddLogLine(const std::string& line) override;
    void SetStatusText(const std::string& text) override;
    void EnableUpgrade(bool enabled) override;
    void ShowConnectionIndicator(bool connected, const std::string& text) override;
    void SetVersionTexts(const std::string& current, const std::string& former) override;
    std::string GetFirmwarePath() override;
    void SetProgressRange(uint32_t wParam) override;
    void SetProgressPos(uint32_t wParam) override;
    void SetTransferSize(uint32_t bytesToMove, uint32_t bytesPerPosition) override;
    void PostHidConnection(uint32_t wParam) override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    void BringToFront() override;
    void StartWorker(WorkerEntry entry) override;
    void WatchDeviceBroadcasts(int fd) override;
    CHidDevice& Device() override { return device_; }

protected:
    // Starts a worker's thread; throws std::system_error when the system has none to give.
    virtual std::thread StartThread(std::function<void()> body);

private:
    // A worker finished or a message was posted.
    void Wake();
    // Until a worker ends, a message is posted or a broadcast waits.
    void WaitForEvent();
    void DispatchBroadcasts();
    bool DispatchPosted();
    CHidDevice device_;
    WaitableEvent wake_;  // a worker ended or a message was posted
    int broadcastFd_ = -1;

    std::mutex lock_;                // everything below but the workers
    std::condition_variable woken_;  // without the event
    bool workerFinished_ = false;    // since the loop last woke
    std::vector<uint32_t> posted_;
    std::vector<std::string> lines_;
    std::string path_;
    std::string status_ = "Status";
    bool upgradeEnabled_ = false;
    bool connected_ = false;
    std::string indicator_;  // empty: the first indicator is always shown
    std::string current_, former_;
    std::unique_ptr<Console> console_;
    ProgressReport progress_;
    bool timerRunning_ = false;
    unsigned timerPeriod_ = 0, timerElapsed_ = 0;
    // Last, so it goes first: its end waits for any worker still using the members above.
    WorkerSet workers_;
};

}  // namespace kestrove::cli
