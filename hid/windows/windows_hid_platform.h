// SPDX-License-Identifier: MIT
// The HID platform layer on Windows: the HID interface class from the device set-up service, the class
// driver's queries on a probe handle, overlapped transfers on a read/write handle, and the system's
// device broadcasts. Paths are UTF-8 here and UTF-16 at every Windows call.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "hid/hid_platform.h"
#include "hid/windows/interface_lock.h"

namespace kestrove::winhid {

class DeviceNotifications;

class WindowsHidPlatform final : public HidPlatform {
public:
    WindowsHidPlatform();
    ~WindowsHidPlatform() override;
    WindowsHidPlatform(const WindowsHidPlatform&) = delete;
    WindowsHidPlatform& operator=(const WindowsHidPlatform&) = delete;

    std::unique_ptr<HidInterfaceSet> GetInterfaceSet() override;

    HidHandle OpenProbe(const std::string& path) override;
    bool GetAttributes(HidHandle probe, HidAttributes& attributes) override;
    CapsResult GetCaps(HidHandle probe, HidCaps& caps) override;

    HidHandle OpenReadWrite(const std::string& path) override;
    int LastOpenError() override;
    void Close(HidHandle handle) override;

    TransferResult Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) override;
    TransferResult Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) override;
    bool SetNumInputBuffers(HidHandle handle, unsigned count) override;

    void Sleep(uint32_t ms) override;

    // Window thread only.
    int StartNotifications() override;
    std::vector<DeviceBroadcast> TakeBroadcasts() override;

private:
    struct Device;

    HidHandle Add(std::shared_ptr<Device> device);
    std::shared_ptr<Device> Find(HidHandle handle) const;

    mutable std::mutex handlesLock_;
    std::unordered_map<HidHandle, std::shared_ptr<Device>> handles_;
    HidHandle nextHandle_ = 1;

    InterfaceLocks interfaceLocks_;
    std::unique_ptr<DeviceNotifications> notifications_;
};

}  // namespace kestrove::winhid
