// SPDX-License-Identifier: MIT
// The emulated platform's device broadcasts: queued once notifications have started, with an eventfd
// that is readable while any wait. No lock of its own: the platform uses it under its lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

namespace kestrove {

class BroadcastQueue {
public:
    BroadcastQueue() = default;
    ~BroadcastQueue();
    BroadcastQueue(const BroadcastQueue&) = delete;
    BroadcastQueue& operator=(const BroadcastQueue&) = delete;

    // Broadcasts are queued from now on; the eventfd, or -1 when none can be made (then none are).
    int Start();
    // One interface broadcast; dropped before Start.
    void Post(uint32_t eventType, const std::string& path);
    // The queued broadcasts, in order; the eventfd is no longer readable.
    std::vector<DeviceBroadcast> Take();

private:
    bool started_ = false;
    int eventFd_ = -1;
    std::vector<DeviceBroadcast> queued_;
};

}  // namespace kestrove
