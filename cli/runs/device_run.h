// SPDX-License-Identifier: MIT
// One device's run on the command line: the program's own Upgrade command and workers, with a device
// record, worker flags and log of its own, so that any number of devices can be upgraded at once. The
// thread that calls Upgrade() or Check() plays both this device's window and its workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/output/run_output.h"
#include "cli/runs/device_discovery.h"
#include "cli/runs/path_claims.h"
#include "cli/runs/run_record.h"
#include "hid/hid_device.h"
#include "shell/main_window_ops.h"
#include "shell/worker_state.h"

namespace kestrove::cli {

// How long a run waits for the rebooted device by default: BlueZ's own reconnection of a device that
// the host must reconnect comes 30 s after the link dropped; a page time-out (5 s) and the HID channels'
// set-up after it, with room to spare, make 45 s.
constexpr unsigned DEFAULT_RECONNECT_TIMEOUT_S = 45;

// "Waiting up to 45 s for the device to come back from its reboot.": the log line that starts the wait
// for a rebooted device.
std::string WaitingText(uint32_t limitMs);

struct RunSettings {
    std::string firmwarePath;
    bool requireNewVersion = false;  // a confirmation must report another version than before
    bool noWait = false;             // end at the reboot without waiting for the new version
    std::string firmwareSha256;      // the file's digest, for the records
    // The whole wait for the rebooted device; the retry timer's four runs come first within it.
    uint32_t reconnectTimeoutMs = DEFAULT_RECONNECT_TIMEOUT_S * 1000;
    bool askBluez = false;  // a Bluetooth device's state and its reconnection are asked of BlueZ
    // The Bluetooth address of a path from its node ("00:1A:7D:DA:71:13"); unset or empty: unknown.
    std::function<std::string(const std::string& path)> nodeAddress;
    // The file as read once for every run; null: each run reads the file at firmwarePath.
    std::shared_ptr<const FirmwareFileContents> firmware;
};

class DeviceRun : public MainWindowOps {
public:
    // Claims the device's path in claims for as long as the run lives.
    DeviceRun(HidPlatform& platform, const DeviceCriteria& criteria, const FoundDevice& found,
              const RunSettings& settings, RunOutput& output, PathClaims& claims);
    ~DeviceRun() override;
    DeviceRun(const DeviceRun&) = delete;
    DeviceRun& operator=(const DeviceRun&) = delete;

    // The whole upgrade, then the wait for the rebooted device's version (found again by its address).
    RunRecord Upgrade();
    // The checks of an upgrade that only read; nothing is written to the device.
    RunRecord Check();

    // MainWindowOps
    void AddLogLine(const std::string& line) override;
    void SetStatusText(const std::string& text) override;
    void EnableUpgrade(bool) override {}
    void ShowConnectionIndicator(bool, const std::string&) override {}
    void SetVersionTexts(const std::string& current, const std::string& former) override;
    std::string GetFirmwarePath() override { return settings_.firmwarePath; }
    std::shared_ptr<const FirmwareFileContents> FirmwareContents() override { return settings_.firmware; }
    void SetProgressRange(uint32_t wParam) override;
    void SetProgressPos(uint32_t wParam) override;
    void SetTransferSize(uint32_t bytesToMove, uint32_t bytesPerPosition) override;
    void PostHidConnection(uint32_t) override {}  // no broadcasts: the device is found by its address
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    void BringToFront() override {}
    // Runs the worker at once on this thread: one device has one worker at a time.
    void StartWorker(WorkerEntry entry) override { entry(*this); }
    void WatchDeviceBroadcasts(int) override {}
    CHidDevice& Device() override { return device_; }
    WorkerState& State() override { return state_; }

private:
    // The device could not be opened when it was found (another program has it, no permission, gone):
    // the run ends at once, saying why.
    RunRecord Unopened();
    // The retry timer's ticks after a completed upgrade, each first looking for the device by address,
    // then more looks until the reconnect limit; BlueZ is asked to connect a Bluetooth device meanwhile.
    // False when more than one device answers with the address.
    bool AwaitNewVersion();
    // The lines of a device that did not come back.
    void LogNotBack();
    enum class Answers { None, One, Several };
    // How many interfaces answer with this device's address; when exactly one, it becomes the working
    // device. With none, the record keeps no working handle: the device is not asked on a stale one.
    Answers FindAgainByAddress();
    Answers FindAnswering();
    bool ProbeAddress(const std::string& path);
    // The returning device cannot be told apart from a twin: the run ends unconfirmed, saying so.
    RunRecord TwinUnconfirmed();
    bool SawLine(const std::string& text) const;
    // The run ended on its stop request before anything irreversible.
    bool Interrupted() const;
    // A run whose upgrade or check did not complete: interrupted, refused or failed, and why.
    RunRecord NotCompleted();
    RunRecord Record(RunStatus status, RunReason reason, int exit) const;
    DeviceTag Tag() const { return {found_.path, found_.address}; }

    HidPlatform& platform_;
    DeviceCriteria criteria_;
    FoundDevice found_;
    RunSettings settings_;
    RunOutput& output_;
    PathClaims& claims_;
    CHidDevice device_;
    WorkerState state_;
    std::string path_;         // where the device is now
    std::string nodeAddress_;  // the Bluetooth address its node gave when it was found
    std::optional<BluetoothRecord> bluetooth_;
    std::chrono::steady_clock::time_point start_;

    std::vector<std::string> lines_;
    static constexpr const char* INITIAL_STATUS = "Status";
    std::string status_ = INITIAL_STATUS;
    std::string current_, former_;
    std::string versionRead_;    // the version the upgrade logged on reading it, whatever came after
    uint32_t bytesLeftOut_ = 0;  // what the upgrade or check logged of image bytes it does not write
    uint32_t range_ = 1000;
    uint32_t position_ = 0;  // the highest position of the step under way
    bool timerRunning_ = false;
    unsigned timerPeriod_ = 0;
    bool awaiting_ = false;  // waiting for the rebooted device
};

}  // namespace kestrove::cli
