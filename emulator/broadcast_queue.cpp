// SPDX-License-Identifier: MIT
#include "emulator/broadcast_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

namespace kestrove {

BroadcastQueue::~BroadcastQueue() {
    if (eventFd_ >= 0) ::close(eventFd_);
}

int BroadcastQueue::Start() {
    if (eventFd_ < 0) eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    started_ = eventFd_ >= 0;
    return eventFd_;
}

void BroadcastQueue::Post(uint32_t eventType, const std::string& path) {
    if (!started_) return;
    DeviceBroadcast broadcast;
    broadcast.eventType = eventType;
    broadcast.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast.path = path;
    queued_.push_back(std::move(broadcast));
    uint64_t one = 1;
    ssize_t written = ::write(eventFd_, &one, sizeof one);
    (void)written;  // a full counter still reads as readable
}

std::vector<DeviceBroadcast> BroadcastQueue::Take() {
    if (eventFd_ >= 0) {
        uint64_t count = 0;
        ssize_t got = ::read(eventFd_, &count, sizeof count);  // resets the counter; EAGAIN when none
        (void)got;
    }
    std::vector<DeviceBroadcast> taken;
    taken.swap(queued_);
    return taken;
}

}  // namespace kestrove
