// SPDX-License-Identifier: MIT
// Process-wide flags and values shared by the window thread and the device workers.
#pragma once

#include <atomic>
#include <string>

#include "shell/worker_state.h"

namespace kestrove {

// The window's worker flags: the members of ProcessWorkerState().
extern std::atomic<int>& WorkerBusy;            // 1 while a device worker runs
extern std::atomic<int>& DeviceChangePending;   // a broadcast met a busy worker
extern std::atomic<int>& UpgradeJustCompleted;  // next successful version query fills the version fields
extern std::atomic<int>& InfoRetryCount;        // retry-timer ticks since the last completed upgrade
extern std::atomic<int> ShowDetails;            // settings flag, written once before any worker
extern std::atomic<int> IgnoreLowBatLevel;      // settings flag, written once before any worker

// One indivisible test-and-set; true when this caller now owns WorkerBusy.
bool ClaimWorkerBusy();
void ReleaseWorkerBusy();

std::string GetFormerVersion();
void SetFormerVersion(const std::string& version);

// Back to the start-of-process values (tests).
void ResetProcessState();

}  // namespace kestrove
