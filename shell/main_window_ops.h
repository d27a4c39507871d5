// SPDX-License-Identifier: MIT
// The operations the main window offers to workers and to the code that runs on its own thread.
// Qt-free: the real window implements it with Qt, tests with a recorder, kestrove-cli with a console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/worker_state.h"

namespace kestrove {

class CHidDevice;
class MainWindowOps;

// Private window message numbers, kept for reference and for logs.
constexpr unsigned WM_USER_BASE = 0x0400;
constexpr unsigned WM_HID_CONNECTION = WM_USER_BASE + 110;  // 1134, posted
constexpr unsigned WM_PROGRESS_RANGE = WM_USER_BASE + 340;  // 1364, sent
constexpr unsigned WM_PROGRESS_POS = WM_USER_BASE + 399;    // 1423, sent

constexpr unsigned RETRY_TIMER_ID = 1;
constexpr unsigned RETRY_TIMER_PERIOD_MS = 3000;

// The firmware file as read once for every run of a window (kestrove-cli): the workers load these bytes
// and never open the file, so every run writes what was read, checked and digested.
struct FirmwareFileContents {
    bool readable = false;  // false: the file could not be opened or read ("Unable to open hex file!")
    std::string bytes;
    std::string problem;  // why it could not be read
};

// A device worker: runs on its own thread, its only argument is the main window.
using WorkerEntry = void (*)(MainWindowOps& window);

class MainWindowOps {
public:
    virtual ~MainWindowOps() = default;

    // Adds one finished line (time prefix already applied) to the activity log and scrolls to it.
    // Use AppendLog() from shell/activity_log.h rather than calling this directly.
    virtual void AddLogLine(const std::string& line) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void EnableUpgrade(bool enabled) = 0;
    virtual void ShowConnectionIndicator(bool connected, const std::string& text) = 0;
    virtual void SetVersionTexts(const std::string& current, const std::string& former) = 0;
    virtual std::string GetFirmwarePath() = 0;
    // The firmware file already read for this window's runs; null when the workers read the file at
    // GetFirmwarePath() themselves.
    virtual std::shared_ptr<const FirmwareFileContents> FirmwareContents() { return nullptr; }

    // WM_PROGRESS_RANGE: range 0 .. low 16 bits of wParam. Blocks until the bar has changed.
    virtual void SetProgressRange(uint32_t wParam) = 0;
    // WM_PROGRESS_POS. Blocks until the bar has changed.
    virtual void SetProgressPos(uint32_t wParam) = 0;
    // The current step moves bytesToMove bytes, bytesPerPosition for each step of the progress position,
    // until the status text changes. Only a console shows it; the window's bar shows the position alone.
    virtual void SetTransferSize(uint32_t /*bytesToMove*/, uint32_t /*bytesPerPosition*/) {}
    // WM_HID_CONNECTION: queued for the window thread, never handled inside the call.
    virtual void PostHidConnection(uint32_t wParam) = 0;

    virtual void SetTimer(unsigned id, unsigned periodMs) = 0;
    virtual void KillTimer(unsigned id) = 0;
    virtual void BringToFront() = 0;

    // Starts a device worker on a thread of its own (the window's WorkerSet); closing the window waits for it.
    virtual void StartWorker(WorkerEntry entry) = 0;
    // Begins watching the platform's device broadcasts on the window thread (fd readable = broadcasts waiting).
    virtual void WatchDeviceBroadcasts(int fd) = 0;

    virtual CHidDevice& Device() = 0;
    // The flags the workers of this window share: the process's set unless the window keeps its own.
    virtual WorkerState& State() { return ProcessWorkerState(); }
};

}  // namespace kestrove
