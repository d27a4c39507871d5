// SPDX-License-Identifier: MIT
// An event that a thread waits for together with others (a window's loop waiting for broadcasts and
// its own messages): set by any thread, reset by the one that takes what it announces. On POSIX an
// eventfd, readable while set; on Windows a manual-reset event handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrove {

class WaitableEvent {
public:
    WaitableEvent();
    ~WaitableEvent();
    WaitableEvent(const WaitableEvent&) = delete;
    WaitableEvent& operator=(const WaitableEvent&) = delete;

    // False when the system gave no event; then Set and Reset do nothing.
    bool Valid() const { return handle_ != CLOSED; }
    // Safe in a signal handler.
    void Set();
    void Reset();
    // What the HID platform's StartNotifications hands out for it: the descriptor on POSIX, the handle
    // as a 32-bit value on Windows (HandleToLong; kernel handles keep only 32 significant bits); -1
    // when not valid.
    int Waitable() const;

private:
    static constexpr intptr_t CLOSED = -1;
    intptr_t handle_ = CLOSED;
};

// A time limit that never ends.
constexpr uint32_t WAIT_FOREVER = UINT32_MAX;

// Whether the waitable (as Waitable() or StartNotifications gives it) is set, waiting at most timeoutMs.
bool WaitForWaitable(int waitable, uint32_t timeoutMs);

// Waits until one of the waitables (-1 stands for none) is set or timeoutMs have passed; whether one was.
bool WaitForAnyWaitable(const int* waitables, size_t count, uint32_t timeoutMs);

}  // namespace kestrove
