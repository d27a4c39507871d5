// SPDX-License-Identifier: MIT
// The HID platform layer on the Linux kernel: hidraw nodes, found through libudev, described from sysfs,
// one interface per top-level collection of each node.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "hid/hid_platform.h"
#include "hid/linux/hidraw_events.h"
#include "hid/linux/node_lock.h"
#include "hid/report_descriptor.h"

namespace kestrove::hidraw {

class HidrawMonitor;

class LinuxHidPlatform final : public HidPlatform {
public:
    LinuxHidPlatform();
    ~LinuxHidPlatform() override;
    LinuxHidPlatform(const LinuxHidPlatform&) = delete;
    LinuxHidPlatform& operator=(const LinuxHidPlatform&) = delete;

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

    // Adopts an open descriptor that behaves like a hidraw node as a read/write handle for one collection
    // (benchmarks and tests drive the transfers over a socket this way). The platform closes it, also
    // when the adoption fails (another program holds the file's lock).
    HidHandle AdoptReadWrite(int fd, const HidCollectionInfo& collection, bool numberedReports);

private:
    struct Handle;

    HidHandle Add(std::shared_ptr<Handle> handle);
    std::shared_ptr<Handle> Find(HidHandle handle) const;

    mutable std::mutex handlesLock_;
    std::unordered_map<HidHandle, std::shared_ptr<Handle>> handles_;
    HidHandle nextHandle_ = 1;

    NodeLocks nodeLocks_;
    InterfacePathRegistry seenPaths_;
    std::unique_ptr<HidrawMonitor> monitor_;
};

}  // namespace kestrove::hidraw
