// SPDX-License-Identifier: MIT
#include "emulator/broadcast_queue.h"

#include <utility>

namespace kestrove {

// Start makes the event before it opens the queue, so Post can set that event without testing it.
int BroadcastQueue::Start() {
    // A repeated Start keeps a valid event, so a waitable handed out earlier stays in use.
    if (!event_ || !event_->Valid()) event_ = std::make_unique<WaitableEvent>();
    started_ = event_->Valid();
    return event_->Waitable();
}

void BroadcastQueue::Post(uint32_t eventType, const std::string& path) {
    if (!started_) return;
    DeviceBroadcast broadcast;
    broadcast.eventType = eventType;
    broadcast.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast.path = path;
    queued_.push_back(std::move(broadcast));
    event_->Set();
}

std::vector<DeviceBroadcast> BroadcastQueue::Take() {
    if (event_) event_->Reset();
    std::vector<DeviceBroadcast> taken;
    taken.swap(queued_);
    return taken;
}

}  // namespace kestrove
