// SPDX-License-Identifier: MIT
#include "shell/process_state.h"

namespace kestrove {

namespace {
// Holds the one WorkerState of the process and offers its flags under global names, so code that
// uses WorkerBusy and code that goes through ProcessWorkerState() see the same values. ShowDetails
// and IgnoreLowBatLevel are atomics of their own beside it.
WorkerState processWorkerState;
}  // namespace

WorkerState& ProcessWorkerState() { return processWorkerState; }

// Bound to members of a static object: constant-initialised, usable from any static initialiser.
std::atomic<int>& WorkerBusy = processWorkerState.WorkerBusy;
std::atomic<int>& DeviceChangePending = processWorkerState.DeviceChangePending;
std::atomic<int>& UpgradeJustCompleted = processWorkerState.UpgradeJustCompleted;
std::atomic<int>& InfoRetryCount = processWorkerState.InfoRetryCount;
std::atomic<int> ShowDetails{0};
std::atomic<int> IgnoreLowBatLevel{0};

bool ClaimWorkerBusy() { return processWorkerState.ClaimWorkerBusy(); }

void ReleaseWorkerBusy() { processWorkerState.ReleaseWorkerBusy(); }

std::string GetFormerVersion() { return processWorkerState.GetFormerVersion(); }

void SetFormerVersion(const std::string& version) { processWorkerState.SetFormerVersion(version); }

void ResetProcessState() {
    processWorkerState.Reset();
    // The two settings flags are not members of WorkerState, so its Reset() does not reach them.
    ShowDetails = 0;
    IgnoreLowBatLevel = 0;
}

}  // namespace kestrove
