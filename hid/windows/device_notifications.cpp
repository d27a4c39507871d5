// SPDX-License-Identifier: MIT
#include "hid/windows/device_notifications.h"

#include "hid/windows/win_handles.h"
// After windows.h (win_handles.h).
#include <dbt.h>

#include "os/windows/utf16.h"

namespace kestrove::winhid {

namespace {

// Collects arrivals and removals of HID interfaces on a background thread and hands them over in
// batches. Start launches Run and waits until its window is registered; Run then pumps messages,
// and the window procedure passes each matching broadcast to Queue. Take empties the list from the
// caller's side. The list and the event change together under one mutex, and the destructor ends
// the thread with WM_CLOSE.
constexpr wchar_t WINDOW_CLASS[] = L"KestroveHidNotifications";

LRESULT CALLBACK NotificationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        auto* self = reinterpret_cast<DeviceNotifications*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (header && self && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* item = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
            self->Queue({static_cast<uint32_t>(wParam), Utf8(item->dbcc_name)});
        }
        return TRUE;
    }
    // Only ends the message loop. DefWindowProcW would destroy the window here, but Run does that
    // itself after dropping the registration.
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateMessageWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = NotificationWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    return CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

// The HID interface class, on a window's handle.
NotificationRegistration RegisterForHidInterfaces(HWND window) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    return NotificationRegistration(RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
}

}  // namespace

DeviceNotifications::~DeviceNotifications() {
    // Nothing to stop when Start was never called or failed, since a failed Start has already
    // joined the thread.
    if (!thread_.joinable()) return;
    // A window can only be destroyed by the thread that made it, so that thread is asked to leave
    // its loop.
    PostMessageW(static_cast<HWND>(window_), WM_CLOSE, 0, 0);
    thread_.join();
}

int DeviceNotifications::Start() {
    if (started_) return waitable_;
    // Set before anything can fail, so a failed start is not retried: waitable_ stays -1 and later
    // calls return it.
    started_ = true;
    event_ = std::make_unique<WaitableEvent>();
    if (!event_->Valid()) return -1;
    std::promise<bool> started;
    std::future<bool> ready = started.get_future();
    thread_ = std::thread(&DeviceNotifications::Run, this, &started);
    // Blocks until Run reports, which also makes its write to window_ visible to this thread and
    // keeps the promise on this stack alive while Run needs it.
    if (!ready.get()) {
        thread_.join();
        return -1;
    }
    waitable_ = event_->Waitable();
    return waitable_;
}

void DeviceNotifications::Run(std::promise<bool>* started) {
    const HWND window = CreateMessageWindow();
    if (!window) {
        started->set_value(false);
        return;
    }
    // Stored before registering, so that the first broadcast already finds its object.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    NotificationRegistration registration = RegisterForHidInterfaces(window);
    if (!registration.Valid()) {
        DestroyWindow(window);
        started->set_value(false);
        return;
    }
    window_ = window;
    started->set_value(true);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    registration.Reset();
    DestroyWindow(window);
}

void DeviceNotifications::Queue(InterfaceBroadcast broadcast) {
    std::lock_guard<std::mutex> hold(lock_);
    queued_.push_back(std::move(broadcast));
    // Set under the lock, as Take resets under it; otherwise a reset could wipe out the signal for
    // an item queued just after the swap.
    event_->Set();
}

std::vector<InterfaceBroadcast> DeviceNotifications::Take() {
    std::lock_guard<std::mutex> hold(lock_);
    // No event exists before Start.
    if (event_) event_->Reset();
    std::vector<InterfaceBroadcast> taken;
    taken.swap(queued_);
    return taken;
}

}  // namespace kestrove::winhid
