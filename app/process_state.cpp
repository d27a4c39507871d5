/*
 * Keeps the state shared by the whole process: atomic integers that threads can read and set
 * without a lock, and one string behind a mutex.
 */
#include "app/process_state.h"

#include <mutex>

namespace kestrove {

std::atomic<int> WorkerBusy{0};
std::atomic<int> DeviceChangePending{0};
std::atomic<int> UpgradeJustCompleted{0};
std::atomic<int> InfoRetryCount{0};
std::atomic<int> ShowDetails{0};
std::atomic<int> IgnoreLowBatLevel{0};

namespace {
std::mutex formerVersionLock;
std::string formerVersion;
}  // namespace

// The exchange sets 1 and returns the old value in one step, so of several simultaneous callers
// just one gets true. That caller must see to the release, or later claims fail.
bool ClaimWorkerBusy() { return WorkerBusy.exchange(1) == 0; }

void ReleaseWorkerBusy() { WorkerBusy.store(0); }

std::string GetFormerVersion() {
    std::lock_guard<std::mutex> guard(formerVersionLock);
    return formerVersion;
}

void SetFormerVersion(const std::string& version) {
    std::lock_guard<std::mutex> guard(formerVersionLock);
    formerVersion = version;
}

void ResetProcessState() {
    WorkerBusy = 0;
    DeviceChangePending = 0;
    UpgradeJustCompleted = 0;
    InfoRetryCount = 0;
    ShowDetails = 0;
    IgnoreLowBatLevel = 0;
    SetFormerVersion("");
}

}  // namespace kestrove
