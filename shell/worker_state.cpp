// SPDX-License-Identifier: MIT
#include "shell/worker_state.h"

namespace kestrove {

// Keeps three texts behind one mutex and hands them out as copies, so a reader never holds a
// reference into a string that another thread is replacing.
std::string WorkerState::GetFormerVersion() const {
    std::lock_guard<std::mutex> guard(lock_);
    return formerVersion_;
}

void WorkerState::SetFormerVersion(const std::string& version) {
    std::lock_guard<std::mutex> guard(lock_);
    formerVersion_ = version;
}

std::string WorkerState::DevicePath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return devicePath_;
}

void WorkerState::SetDevicePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    devicePath_ = path;
}

std::string WorkerState::VersionsShownFor() const {
    std::lock_guard<std::mutex> guard(lock_);
    return versionsShownFor_;
}

void WorkerState::SetVersionsShownFor(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    versionsShownFor_ = path;
}

// Takes no lock itself: the setters lock the mutex, which is not recursive. The values change one
// after another, so a thread reading meanwhile can see some old and some new.
void WorkerState::Reset() {
    WorkerBusy = 0;
    DeviceChangePending = 0;
    UpgradeJustCompleted = 0;
    InfoRetryCount = 0;
    StopRequest = 0;
    SetFormerVersion("");
    SetVersionsShownFor("");
}

}  // namespace kestrove
