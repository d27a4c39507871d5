// SPDX-License-Identifier: MIT
#include "os/waitable_event.h"

#include <windows.h>

namespace kestrove {

namespace {

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// Manual reset: set until the taker resets it, however many times it was set meanwhile.
WaitableEvent::WaitableEvent() {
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

int WaitableEvent::Waitable() const { return Valid() ? HandleToLong(AsHandle(handle_)) : -1; }

bool WaitForWaitable(int waitable, uint32_t timeoutMs) {
    if (waitable == -1) return false;
    const DWORD limit = timeoutMs == INFINITE ? INFINITE - 1 : timeoutMs;
    return WaitForSingleObject(LongToHandle(waitable), limit) == WAIT_OBJECT_0;
}

}  // namespace kestrove
