// SPDX-License-Identifier: MIT
// Arrivals and removals of HID interfaces, as the system broadcasts them to a window that registered for
// the HID interface class: a message-only window on a thread of its own receives them and queues them,
// and an event (os/waitable_event.h) is set while any wait.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/waitable_event.h"

namespace kestrove::winhid {

// One broadcast: the event code (0x8000 arrival, 0x8004 removal) and the interface's path (UTF-8).
struct InterfaceBroadcast {
    uint32_t eventType = 0;
    std::string path;
};

class DeviceNotifications {
public:
    DeviceNotifications() = default;
    ~DeviceNotifications();
    DeviceNotifications(const DeviceNotifications&) = delete;
    DeviceNotifications& operator=(const DeviceNotifications&) = delete;

    // Starts the window's thread and registers it; the event's waitable, or -1 when the window, the
    // registration or the event cannot be made. Later calls give the same.
    int Start();
    // What arrived since the last call, in order; the event is reset.
    std::vector<InterfaceBroadcast> Take();

    // From the window's thread.
    void Queue(InterfaceBroadcast broadcast);

private:
    void Run(std::promise<bool>* started);

    std::mutex lock_;
    std::vector<InterfaceBroadcast> queued_;
    std::unique_ptr<WaitableEvent> event_;
    std::thread thread_;
    void* window_ = nullptr;  // the message-only window (HWND), set before Start returns
    bool started_ = false;
    int waitable_ = -1;
};

}  // namespace kestrove::winhid
