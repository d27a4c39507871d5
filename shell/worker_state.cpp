// SPDX-License-Identifier: MIT
#include "shell/worker_state.h"

namespace kestrove {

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

void WorkerState::Reset() {
    WorkerBusy = 0;
    DeviceChangePending = 0;
    UpgradeJustCompleted = 0;
    InfoRetryCount = 0;
    StopRequest = 0;
    SetFormerVersion("");
}

}  // namespace kestrove
