// SPDX-License-Identifier: MIT
// A MainWindowOps for tests: keeps every log line and call in order, runs workers on real threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "shell/main_window_ops.h"
#include "shell/worker_set.h"

namespace kestrove {

class RecordingWindow : public MainWindowOps {
public:
    explicit RecordingWindow(HidPlatform& platform) : device_(platform) {}
    ~RecordingWindow() override { JoinWorkers(); }

    // Every call as one text, in order: "log:<line>", "status:<text>", "enable:1", "indicator:1:<text>",
    // "versions:<current>|<former>", "range:<n>", "pos:<n>", "post:<n>", "settimer:<id>:<ms>",
    // "killtimer:<id>", "front", "worker".
    std::vector<std::string> Calls();
    // Log lines only, as shown (time prefix included).
    std::vector<std::string> Lines();
    // Log lines with a leading "HH:MM:SS   " removed where present.
    std::vector<std::string> Texts();
    void ClearCalls();

    std::string path;                                      // what GetFirmwarePath returns
    std::shared_ptr<const FirmwareFileContents> contents;  // what FirmwareContents returns
    bool upgradeEnabled = false;
    bool connected = false;
    std::string indicatorText;
    std::string statusText = "Status";
    std::string currentVersion, formerVersion;
    uint32_t progressRange = 1000, progressPos = 0;
    bool timerRunning = false;
    unsigned timerPeriod = 0;
    int broadcastFd = -1;

    // Waits for every worker started so far (and those they start) to end.
    void JoinWorkers() { workers_.WaitForAll(); }
    // Workers started and not yet ended.
    size_t RunningWorkers() const { return workers_.Running(); }
    // Runs the queued WM_HID_CONNECTION messages on this thread, as the window thread would.
    void DispatchPosted();
    // Pending posted messages.
    std::vector<uint32_t> Posted();

    // Workers started with StartWorker run inline (on the caller's thread) when true.
    bool runWorkersInline = false;

    void AddLogLine(const std::string& line) override;
    void SetStatusText(const std::string& text) override;
    void EnableUpgrade(bool enabled) override;
    void ShowConnectionIndicator(bool isConnected, const std::string& text) override;
    void SetVersionTexts(const std::string& current, const std::string& former) override;
    std::string GetFirmwarePath() override;
    std::shared_ptr<const FirmwareFileContents> FirmwareContents() override { return contents; }
    void SetProgressRange(uint32_t wParam) override;
    void SetProgressPos(uint32_t wParam) override;
    void PostHidConnection(uint32_t wParam) override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    void BringToFront() override;
    void StartWorker(WorkerEntry entry) override;
    void WatchDeviceBroadcasts(int fd) override;
    CHidDevice& Device() override { return device_; }

private:
    void Record(std::string call);

    CHidDevice device_;
    std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<uint32_t> posted_;
    // Last, so it goes first: its end waits for any worker still using the members above. Nothing
    // waits for a worker's end here but JoinWorkers, so no wake call.
    WorkerSet workers_;
};

}  // namespace kestrove
