// SPDX-License-Identifier: MIT
#include "os/waitable_event.h"

#include <windows.h>

#include <vector>

namespace kestrove {

namespace {

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// Manual reset: set until the taker resets it, however many times it was set meanwhile.
WaitableEvent::WaitableEvent() {
    // The arguments ask for default security, manual reset, not set at first, and no name.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event) handle_ = reinterpret_cast<intptr_t>(event);
}

WaitableEvent::~WaitableEvent() {
    if (Valid()) CloseHandle(AsHandle(handle_));
}

void WaitableEvent::Set() {
    if (Valid()) SetEvent(AsHandle(handle_));
}

void WaitableEvent::Reset() {
    if (Valid()) ResetEvent(AsHandle(handle_));
}

// A Windows handle has only 32 significant bits, so it survives the trip through an int;
// LongToHandle in WaitForAnyWaitable restores it. -1 stands for an event that could not be made.
int WaitableEvent::Waitable() const { return Valid() ? HandleToLong(AsHandle(handle_)) : -1; }

bool WaitForWaitable(int waitable, uint32_t timeoutMs) { return WaitForAnyWaitable(&waitable, 1, timeoutMs); }

bool WaitForAnyWaitable(const int* waitables, size_t count, uint32_t timeoutMs) {
    std::vector<HANDLE> handles;
    // Entries of -1 are skipped and don't count towards the system's limit of 64 handles.
    for (size_t i = 0; i < count && handles.size() < MAXIMUM_WAIT_OBJECTS; ++i)
        if (waitables[i] != -1) handles.push_back(LongToHandle(waitables[i]));
    // With nothing to wait for, the answer comes at once, without letting timeoutMs pass.
    if (handles.empty()) return false;
    // WAIT_FOREVER is INFINITE.
    const DWORD result = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, timeoutMs);
    // With 3 handles, the results 0 to 2 mean one was set; WAIT_TIMEOUT (258) and WAIT_FAILED lie
    // above any possible count.
    return result < WAIT_OBJECT_0 + handles.size();
}

}  // namespace kestrove
