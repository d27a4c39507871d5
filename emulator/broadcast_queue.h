// SPDX-License-Identifier: MIT
// The emulated platform's device broadcasts: queued once notifications have started, with an event
// that is set while any wait. No lock of its own: the platform uses it under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "os/waitable_event.h"

namespace kestrove {

class BroadcastQueue {
public:
    BroadcastQueue() = default;
    BroadcastQueue(const BroadcastQueue&) = delete;
    BroadcastQueue& operator=(const BroadcastQueue&) = delete;

    // Broadcasts are queued from now on; the event's waitable, or -1 when none can be made (then none are).
    int Start();
    // One interface broadcast; dropped before Start.
    void Post(uint32_t eventType, const std::string& path);
    // The queued broadcasts, in order; the event is no longer set.
    std::vector<DeviceBroadcast> Take();

private:
    bool started_ = false;
    std::unique_ptr<WaitableEvent> event_;
    std::vector<DeviceBroadcast> queued_;
};

}  // namespace kestrove
