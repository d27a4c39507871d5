// SPDX-License-Identifier: MIT
// The HID platform layer: everything the program needs from the operating system's HID, device
// enumeration, file, broadcast and sleep services. Implemented on Linux (hid/linux) and emulated (emulator/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrove {

using HidHandle = int;
constexpr HidHandle INVALID_HID_HANDLE = -1;

enum class EnumResult {
    Ok,           // path filled in
    NoMoreItems,  // the list has ended
    Failed,       // enumeration failed for another reason
    PathFailed,   // the interface exists but its path could not be fetched
};

enum class CapsResult {
    Ok,               // capabilities read with success status
    NoPreparsedData,  // the report descriptor could not be obtained
    Failed,           // the descriptor was obtained but the capabilities call failed
};

enum class TransferResult {
    Completed,
    TimedOut,  // the limit passed; the transfer was cancelled
    Failed,    // the wait failed (device gone, transfer refused); the transfer was cancelled
};

struct HidAttributes {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
};

struct HidCaps {
    uint16_t UsagePage = 0;
    uint16_t Usage = 0;
    uint16_t InputReportByteLength = 0;   // largest input report + 1 for the report id
    uint16_t OutputReportByteLength = 0;  // largest output report + 1 for the report id
};

// Device broadcast record types and event types.
constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

struct DeviceBroadcast {
    uint32_t eventType = 0;   // DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, ...
    uint32_t deviceType = 0;  // DBT_DEVTYP_DEVICEINTERFACE for HID interfaces
    std::string path;         // interface path for type-5 records
};

// A snapshot of the present HID interfaces, enumerated by index.
class HidInterfaceSet {
public:
    virtual ~HidInterfaceSet() = default;
    virtual EnumResult Enumerate(size_t index, std::string& path) = 0;
};

class HidPlatform {
public:
    virtual ~HidPlatform() = default;

    // Null when the set cannot be obtained. Released when the pointer goes.
    virtual std::unique_ptr<HidInterfaceSet> GetInterfaceSet() = 0;

    // Query handle (no access rights needed). INVALID_HID_HANDLE on failure.
    virtual HidHandle OpenProbe(const std::string& path) = 0;
    virtual bool GetAttributes(HidHandle probe, HidAttributes& attributes) = 0;
    virtual CapsResult GetCaps(HidHandle probe, HidCaps& caps) = 0;

    // Read/write handle for the report exchange. INVALID_HID_HANDLE on failure.
    virtual HidHandle OpenReadWrite(const std::string& path) = 0;
    // Why this thread's last OpenReadWrite failed, as an errno value (EBUSY: another program has the
    // device open); 0 when it succeeded or the platform cannot tell.
    virtual int LastOpenError() { return 0; }
    virtual void Close(HidHandle handle) = 0;

    // One report each; a time-out or failure cancels the transfer before returning.
    virtual TransferResult Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) = 0;
    virtual TransferResult Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) = 0;
    virtual bool SetNumInputBuffers(HidHandle handle, unsigned count) = 0;

    virtual void Sleep(uint32_t ms) = 0;

    // Device broadcasts: start watching; what is returned becomes set when broadcasts wait: a file
    // descriptor that becomes readable on POSIX, an event handle as a 32-bit value (HandleToLong) on
    // Windows, as os/waitable_event.h makes them; -1 when this platform cannot watch. TakeBroadcasts
    // drains them in order, on the window thread.
    virtual int StartNotifications() = 0;
    virtual std::vector<DeviceBroadcast> TakeBroadcasts() = 0;
};

// Owns one open handle and closes it through its platform when the last user lets go.
class HidHandleOwner {
public:
    HidHandleOwner(HidPlatform& platform, HidHandle handle, std::string path = std::string())
        : platform_(platform), handle_(handle), path_(std::move(path)) {}
    ~HidHandleOwner() {
        if (handle_ != INVALID_HID_HANDLE) platform_.Close(handle_);
    }
    HidHandleOwner(const HidHandleOwner&) = delete;
    HidHandleOwner& operator=(const HidHandleOwner&) = delete;

    HidHandle Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HID_HANDLE; }
    // The interface path it was opened for (empty when not told).
    const std::string& Path() const { return path_; }

private:
    HidPlatform& platform_;
    HidHandle handle_;
    const std::string path_;
};

}  // namespace kestrove
