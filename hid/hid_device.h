// SPDX-License-Identifier: MIT
// The device record: what to match, which devices are listed, and the open working handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hid/hid_platform.h"

namespace kestrove {

constexpr int MAX_DEVICE_PATHS = 10;

class CHidDevice {
public:
    explicit CHidDevice(HidPlatform& platform) : platform_(platform) {}
    virtual ~CHidDevice() = default;
    CHidDevice(const CHidDevice&) = delete;
    CHidDevice& operator=(const CHidDevice&) = delete;

    HidPlatform& Platform() { return platform_; }

    // Working handle. Replacing it drops the record's share; an exchange that still holds the old
    // handle keeps it open until it ends.
    std::shared_ptr<HidHandleOwner> m_hDevice;
    std::atomic<uint8_t> m_bConnected{0};
    std::atomic<int32_t> m_nDeviceCount{0};
    uint16_t m_VendorID = 0x0A5C;
    uint16_t m_ProductID = 0x4502;
    uint16_t m_UsagePage = 0x0001;
    uint16_t m_Usage = 0x0003;
    std::string m_DevicePath[MAX_DEVICE_PATHS];

    // Serialises whole operations on the record (FindDevice, arrival and removal handling) between
    // the window thread and a worker. Recursive: an operation may call another.
    std::recursive_mutex& Lock() { return lock_; }

    // Stores a new working handle (INVALID_HID_HANDLE for a failed open) opened for path; the previous one
    // is released.
    void SetWorkingHandle(HidHandle handle, const std::string& path = std::string());
    // A share of the current working handle, for the length of one exchange.
    std::shared_ptr<HidHandleOwner> WorkingHandle();
    // The interface the working handle was opened for; empty when there is none.
    std::string WorkingPath();

private:
    HidPlatform& platform_;
    std::recursive_mutex lock_;
};

// Empty path: enumeration mode. Otherwise path mode for that one interface.
bool FindDevice(CHidDevice& device, const std::string& path);

// Path comparison without regard to letter case.
bool SamePath(const std::string& a, const std::string& b);

}  // namespace kestrove
