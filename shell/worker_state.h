// SPDX-License-Identifier: MIT
// The flags and values that a device's workers share: whether one of them runs, the device change
// deferred meanwhile, and what an upgrade leaves for the version query after it. The window has one
// set for the whole process; the command line gives each device it upgrades a set of its own.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace kestrove {

class WorkerState {
public:
    std::atomic<int> WorkerBusy{0};            // 1 while a device worker runs
    std::atomic<int> DeviceChangePending{0};   // a broadcast met a busy worker
    std::atomic<int> UpgradeJustCompleted{0};  // next successful version query fills the version fields
    std::atomic<int> InfoRetryCount{0};        // retry-timer ticks since the last completed upgrade
    // The command was asked to stop (the signal's number, 0 for none): an upgrade ends after the exchange
    // under way while its commit has not started, and finishes the run once it has.
    std::atomic<int> StopRequest{0};

    // One indivisible test-and-set; true when this caller now owns WorkerBusy.
    bool ClaimWorkerBusy() { return WorkerBusy.exchange(1) == 0; }
    void ReleaseWorkerBusy() { WorkerBusy.store(0); }

    std::string GetFormerVersion() const;
    void SetFormerVersion(const std::string& version);

    // The interface the upgrade connects to: empty for whichever one device the search finds alone.
    std::string DevicePath() const;
    void SetDevicePath(const std::string& path);

    // The interface whose upgrade's versions the version fields show: a later query of that interface
    // leaves them. Empty when the fields show no upgrade's versions.
    std::string VersionsShownFor() const;
    void SetVersionsShownFor(const std::string& path);

    // Back to the start values (tests); the device path stays.
    void Reset();

private:
    mutable std::mutex lock_;  // the texts
    std::string formerVersion_;
    std::string devicePath_;
    std::string versionsShownFor_;
};

// The window's set, one for the whole process (shell/process_state.cpp).
WorkerState& ProcessWorkerState();

}  // namespace kestrove
