// SPDX-License-Identifier: MIT
// Owners of what the Windows HID layer gets from the system: kernel handles, device information sets,
// preparsed data and notification registrations, each released once by its owner.
#pragma once

#include <windows.h>
// The HID and set-up headers need windows.h first; mingw-w64's HID headers declare C functions
// without saying so to C++.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <utility>

namespace kestrove::winhid {

// Traits: Type, Invalid() and Release(value).
template <typename Traits>
class Owned {
public:
    using Type = typename Traits::Type;

    Owned() = default;
    explicit Owned(Type value) : value_(value) {}
    ~Owned() { Reset(); }
    Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Traits::Invalid())) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            Reset();
            value_ = std::exchange(other.value_, Traits::Invalid());
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Type Get() const { return value_; }
    bool Valid() const { return value_ != Traits::Invalid(); }
    void Reset() {
        if (Valid()) Traits::Release(value_);
        value_ = Traits::Invalid();
    }

private:
    Type value_ = Traits::Invalid();
};

// Files and devices (CreateFileW): INVALID_HANDLE_VALUE when none.
struct FileTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Release(HANDLE handle) { CloseHandle(handle); }
};
// Events and threads: null when none.
struct KernelObjectTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return nullptr; }
    static void Release(HANDLE handle) { CloseHandle(handle); }
};
struct InfoListTraits {
    using Type = HDEVINFO;
    static HDEVINFO Invalid() { return INVALID_HANDLE_VALUE; }
    static void Release(HDEVINFO set) { SetupDiDestroyDeviceInfoList(set); }
};
struct PreparsedTraits {
    using Type = PHIDP_PREPARSED_DATA;
    static PHIDP_PREPARSED_DATA Invalid() { return nullptr; }
    static void Release(PHIDP_PREPARSED_DATA data) { HidD_FreePreparsedData(data); }
};
struct NotificationTraits {
    using Type = HDEVNOTIFY;
    static HDEVNOTIFY Invalid() { return nullptr; }
    static void Release(HDEVNOTIFY registration) { UnregisterDeviceNotification(registration); }
};

using FileHandle = Owned<FileTraits>;
using KernelObject = Owned<KernelObjectTraits>;
using InterfaceList = Owned<InfoListTraits>;
using PreparsedData = Owned<PreparsedTraits>;
using NotificationRegistration = Owned<NotificationTraits>;

}  // namespace kestrove::winhid
