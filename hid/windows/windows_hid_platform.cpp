// SPDX-License-Identifier: MIT
#include "hid/windows/windows_hid_platform.h"

#include "hid/windows/device_notifications.h"
#include "hid/windows/hid_queries.h"
#include "hid/windows/interface_enumeration.h"
#include "hid/windows/interface_lock.h"
#include "hid/windows/open_error.h"
#include "hid/windows/overlapped_transfer.h"
#include "hid/windows/win_handles.h"
#include "os/windows/utf16.h"

namespace kestrove::winhid {

// One open interface; transfers hold it, so closing the handle while one runs leaves it open until then.
// A read/write handle holds a share of the interface's lock, let go after the file is closed.
struct WindowsHidPlatform::Device {
    // Declared before file because members are destroyed in reverse order: the handle closes
    // first, then the lock goes. Null for a probe handle.
    std::unique_ptr<InterfaceLock> lock;
    FileHandle file;
};

namespace {

// One value per thread, so an open on another thread cannot replace the reason; LastOpenError has
// to be called on the thread that ran OpenReadWrite.
thread_local int lastOpenError = 0;

// Others may read and write the interface too, as the class driver expects of a HID collection.
FileHandle OpenInterface(const std::string& path, DWORD access, DWORD flags) {
    const std::wstring wide = Utf16(path);
    // An empty path does not reach CreateFileW. OpenReadWrite reads the error set here with
    // GetLastError and turns it into ENODEV.
    if (wide.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FileHandle();
    }
    return FileHandle(
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
}

}  // namespace

// Constructor and destructor are defined here because the header only declares
// DeviceNotifications, and deleting it through the unique_ptr needs the complete type.
WindowsHidPlatform::WindowsHidPlatform() = default;
WindowsHidPlatform::~WindowsHidPlatform() = default;

std::unique_ptr<HidInterfaceSet> WindowsHidPlatform::GetInterfaceSet() { return PresentHidInterfaces(); }

// The counter only moves up, so a number freed by Close is not handed to the next device opened.
HidHandle WindowsHidPlatform::Add(std::shared_ptr<Device> device) {
    std::lock_guard<std::mutex> hold(handlesLock_);
    const HidHandle handle = nextHandle_++;
    handles_.emplace(handle, std::move(device));
    return handle;
}

// Returns a shared owner, not a reference, so the caller can go on using the device after the
// mutex is released, even if Close removes the entry meanwhile. An unknown or closed handle gives
// null.
std::shared_ptr<WindowsHidPlatform::Device> WindowsHidPlatform::Find(HidHandle handle) const {
    std::lock_guard<std::mutex> hold(handlesLock_);
    const auto found = handles_.find(handle);
    return found == handles_.end() ? nullptr : found->second;
}

HidHandle WindowsHidPlatform::OpenProbe(const std::string& path) {
    // No access asked: enough for the class driver's queries, and allowed on every collection.
    FileHandle file = OpenInterface(path, 0, 0);
    if (!file.Valid()) return INVALID_HID_HANDLE;
    // A probe takes no share of the interface's lock and leaves lastOpenError as it was.
    return Add(std::make_shared<Device>(Device{nullptr, std::move(file)}));
}

bool WindowsHidPlatform::GetAttributes(HidHandle probe, HidAttributes& attributes) {
    const auto device = Find(probe);
    return device && ReadAttributes(device->file.Get(), attributes);
}

CapsResult WindowsHidPlatform::GetCaps(HidHandle probe, HidCaps& caps) {
    const auto device = Find(probe);
    // A closed or unknown handle ends here, with caps left untouched.
    if (!device) return CapsResult::NoPreparsedData;
    return ReadCaps(device->file.Get(), caps);
}

HidHandle WindowsHidPlatform::OpenReadWrite(const std::string& path) {
    // Another Kestrove program that has the interface open refuses this one, as a held hidraw node does.
    std::unique_ptr<InterfaceLock> lock = interfaceLocks_.Take(path, lastOpenError);
    // lastOpenError is not written on this path, so LastOpenError returns whatever Take left in
    // it.
    if (!lock) return INVALID_HID_HANDLE;
    // Transfer relies on the overlapped flag: on a synchronous handle ReadFile would block until a
    // report came, and the time limit would not apply.
    FileHandle file = OpenInterface(path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    // GetLastError has to be read before another system call replaces its value. Success stores 0,
    // which clears the reason of an earlier failure. If the open fails, the local lock is
    // destroyed on return.
    lastOpenError = file.Valid() ? 0 : OpenErrorFromSystem(GetLastError());
    if (!file.Valid()) return INVALID_HID_HANDLE;
    return Add(std::make_shared<Device>(Device{std::move(lock), std::move(file)}));
}

int WindowsHidPlatform::LastOpenError() { return lastOpenError; }

void WindowsHidPlatform::Close(HidHandle handle) {
    // Declared outside the locked block: if this is the last owner, the file is closed after
    // handlesLock_ is released, so a slow close does not hold up calls on other handles.
    std::shared_ptr<Device> closing;
    {
        std::lock_guard<std::mutex> hold(handlesLock_);
        const auto found = handles_.find(handle);
        if (found == handles_.end()) return;
        closing = std::move(found->second);
        handles_.erase(found);
    }
}

TransferResult WindowsHidPlatform::Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) {
    const auto device = Find(handle);
    if (!device) return TransferResult::Failed;
    // WriteFile only reads the buffer.
    return Transfer(device->file.Get(), Direction::Write, const_cast<uint8_t*>(data), length, timeoutMs);
}

TransferResult WindowsHidPlatform::Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) {
    const auto device = Find(handle);
    if (!device) return TransferResult::Failed;
    return Transfer(device->file.Get(), Direction::Read, data, length, timeoutMs);
}

bool WindowsHidPlatform::SetNumInputBuffers(HidHandle handle, unsigned count) {
    const auto device = Find(handle);
    return device && HidD_SetNumInputBuffers(device->file.Get(), count);
}

// The leading :: picks the system's Sleep; without it the method would call itself without end.
void WindowsHidPlatform::Sleep(uint32_t ms) { ::Sleep(ms); }

int WindowsHidPlatform::StartNotifications() {
    // Made on the first call and kept, so a repeated call reaches Start on the same object.
    if (!notifications_) notifications_ = std::make_unique<DeviceNotifications>();
    return notifications_->Start();
}

std::vector<DeviceBroadcast> WindowsHidPlatform::TakeBroadcasts() {
    std::vector<DeviceBroadcast> broadcasts;
    // Before the first StartNotifications there is no object to ask, and the list is empty.
    if (!notifications_) return broadcasts;
    for (InterfaceBroadcast& taken : notifications_->Take()) {
        DeviceBroadcast broadcast;
        broadcast.eventType = taken.eventType;
        broadcast.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
        broadcast.path = std::move(taken.path);
        broadcasts.push_back(std::move(broadcast));
    }
    return broadcasts;
}

}  // namespace kestrove::winhid
