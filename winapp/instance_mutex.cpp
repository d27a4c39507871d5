// SPDX-License-Identifier: MIT
#include "winapp/instance_mutex.h"

#include "winapp/resource_ids.h"

namespace kestrove::winapp {

// CreateMutexW returns a handle even when the name is taken, so the last error, read at once,
// tells the first copy from a later one. The destructor releases the mutex only if this copy owns
// it. BringFirstInstanceToFront finds the other copy by window class.
InstanceMutex::InstanceMutex(const wchar_t* name) {
    handle_ = CreateMutexW(nullptr, TRUE, name);
    const DWORD error = GetLastError();
    if (!handle_)
        result_ = error == ERROR_ACCESS_DENIED ? Result::HeldElsewhere : Result::Unavailable;
    else
        result_ = error == ERROR_ALREADY_EXISTS ? Result::HeldElsewhere : Result::Acquired;
}

InstanceMutex::~InstanceMutex() {
    if (!handle_) return;
    if (result_ == Result::Acquired) ReleaseMutex(handle_);
    CloseHandle(handle_);
}

bool BringFirstInstanceToFront() {
    HWND window = FindWindowW(TEXT(KESTROVE_WINDOW_CLASS), nullptr);
    if (!window) return false;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return true;
}

}  // namespace kestrove::winapp
