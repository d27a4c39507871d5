// SPDX-License-Identifier: MIT
#include "handlers/device_change.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "hid/hid_device.h"
#include "shell/main_window_ops.h"
#include "shell/process_state.h"

namespace kestrove {

namespace {

// Case-sensitive; the first occurrence must start after the first character.
bool FoundAfterStart(const std::string& name, const std::string& text) {
    size_t at = name.find(text);
    // Only the first occurrence counts: "HID#HID" is refused for "HID", although a second one
    // follows at 4.
    return at != std::string::npos && at > 0;
}

std::string IdText(uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

// The interface path names the HID class and the record's vendor and product id (lower-case hex).
bool PathNamesDevice(const CHidDevice& device, const std::string& name) {
    // The ids are compared as four-digit text, so 0x0A5C has to appear as "0a5c".
    return FoundAfterStart(name, "HID") && FoundAfterStart(name, IdText(device.m_VendorID)) &&
           FoundAfterStart(name, IdText(device.m_ProductID));
}

// The text tests come first, so FindDevice runs only for a path that can belong to this device.
// The window hears of the arrival only when FindDevice succeeds.
void HandleArrival(CHidDevice& device, MainWindowOps& window, const DeviceBroadcast& broadcast) {
    if (broadcast.deviceType != DBT_DEVTYP_DEVICEINTERFACE) return;
    const std::string& name = broadcast.path;
    if (!PathNamesDevice(device, name)) return;
    if (FindDevice(device, name)) window.PostHidConnection(1);
}

void HandleRemoval(CHidDevice& device, MainWindowOps& window, const DeviceBroadcast& broadcast) {
    if (device.m_bConnected.load() == 0) return;
    if (broadcast.deviceType != DBT_DEVTYP_DEVICEINTERFACE) return;
    const std::string& name = broadcast.path;
    if (!PathNamesDevice(device, name)) return;

    // Every slot holding the path is emptied; the others stay where they are.
    for (std::string& slot : device.m_DevicePath) {
        if (slot.empty() || !SamePath(slot, name)) continue;
        // With a count of 2 and both slots matching, the first pass stores 1 and the second stores
        // 0 and clears m_bConnected; each posts its own message. The test for zero keeps the count
        // from going negative.
        int32_t count = device.m_nDeviceCount.load();
        if (count != 0) device.m_nDeviceCount.store(--count);
        if (count == 0) device.m_bConnected.store(0);
        slot.clear();
        window.PostHidConnection(0);
    }
}

}  // namespace

void RegisterHidNotification(MainWindowOps& window) {
    int fd = window.Device().Platform().StartNotifications();
    if (fd >= 0) window.WatchDeviceBroadcasts(fd);
}

int OnDeviceChange(MainWindowOps& window, const DeviceBroadcast& broadcast) {
    // Only a flag is kept, not the broadcast, so several that come during one worker run leave a
    // single pending mark.
    if (window.State().WorkerBusy.load() != 0) {
        window.State().DeviceChangePending.store(1);
        return 0;
    }
    HandleDeviceChange(window.Device(), window, broadcast);
    return 0;
}

void HandleDeviceChange(CHidDevice& device, MainWindowOps& window, const DeviceBroadcast& broadcast) {
    // Held across the path tests and the slot, count and connected updates, so others taking this
    // lock never see them half done. Being recursive, it also admits a thread that already holds
    // it.
    std::lock_guard<std::recursive_mutex> guard(device.Lock());
    if (broadcast.eventType == DBT_DEVICEARRIVAL)
        HandleArrival(device, window, broadcast);
    else if (broadcast.eventType == DBT_DEVICEREMOVECOMPLETE)
        HandleRemoval(device, window, broadcast);
}

}  // namespace kestrove
