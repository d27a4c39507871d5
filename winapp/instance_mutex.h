// SPDX-License-Identifier: MIT
// One running copy per user: a named mutex in the session's namespace (no "Global\" prefix), so another
// logged-on user runs a copy of their own. The system frees it when the process ends, however it ends.
#pragma once

#include <windows.h>

namespace kestrove::winapp {

constexpr const wchar_t* INSTANCE_MUTEX_NAME = L"Kestrove";

class InstanceMutex {
public:
    enum class Result { Acquired, HeldElsewhere, Unavailable };

    // Creates the mutex as its initial owner.
    explicit InstanceMutex(const wchar_t* name = INSTANCE_MUTEX_NAME);
    ~InstanceMutex();
    InstanceMutex(const InstanceMutex&) = delete;
    InstanceMutex& operator=(const InstanceMutex&) = delete;

    Result State() const { return result_; }

private:
    HANDLE handle_ = nullptr;
    Result result_ = Result::Unavailable;
};

// Shows the first copy's window (restored when minimised) in front. False when there is none.
bool BringFirstInstanceToFront();

}  // namespace kestrove::winapp
