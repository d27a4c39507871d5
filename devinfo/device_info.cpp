// SPDX-License-Identifier: MIT
#include "devinfo/device_info.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "shell/activity_log.h"
#include "shell/main_window_ops.h"
#include "shell/process_state.h"

namespace kestrove {

// Queries attached devices and shows the answers in the log, the version fields and the connection
// indicator. CheckConnection looks for a device and can start AllDevicesInfoWorker, which goes
// through the listed paths; OnTimer starts DeviceInfoWorker again for a limited number of ticks.
// Both workers first claim the busy flag in the window's WorkerState and have to release it on
// every way out after that. A device is asked for its name, version and information in this order,
// and the first failure ends its queries.
std::string BatteryPercentText(uint8_t battery) {
    char text[16];
    std::snprintf(text, sizeof text, "%0.f%%", battery / 255.0 * 100.0);
    return text;
}

// battery * 100 / 255 never ends in .5: rounding to the nearest is the text's "%0.f".
unsigned BatteryPercent(uint8_t battery) { return static_cast<unsigned>(std::lround(battery / 255.0 * 100.0)); }

// Twelve digits and the terminating zero take 13 of the 16 bytes.
std::string AddressText(const uint8_t address[6]) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    return text;
}

void LogDeviceInformation(MainWindowOps& window, const std::string& name, const std::string& number,
                          const std::string& build, const uint8_t address[6], uint8_t battery) {
    AppendLog(window, "============Device Information============", 0);
    AppendLog(window, " Device Name: " + name, 0);
    AppendLog(window, " Version: " + number + " " + build, 0);
    AppendLog(window, " Address: " + AddressText(address), 0);
    AppendLog(window, " Battery: " + BatteryPercentText(battery), 0);
    AppendLog(window, "======================================", 0);
}

void CheckConnection(MainWindowOps& window, int startInfo) {
    CHidDevice& device = window.Device();
    if (FindDevice(device, "")) {
        window.ShowConnectionIndicator(true, "Connected!");
        // With two or more devices the indicator still says connected, but Upgrade stays disabled.
        window.EnableUpgrade(device.m_nDeviceCount == 1);
        if (startInfo == 1) window.StartWorker(AllDevicesInfoWorker);
    } else {
        window.ShowConnectionIndicator(false, "No Connection!");
        window.EnableUpgrade(false);
    }
}

// The version fields after a successful version query. The first query after an upgrade shows the new and
// the former version. A later query of the same interface keeps them: the upgrade's end and the device's
// return each start a query, in either order. Any other query empties them.
static void ShowVersions(MainWindowOps& window, const std::string& current) {
    WorkerState& state = window.State();
    const std::string path = window.Device().WorkingPath();
    if (state.UpgradeJustCompleted == 1) {
        window.SetVersionTexts(current, state.GetFormerVersion());
        // Cleared so that the next query takes the path comparison below; the path stored next is
        // what it compares with.
        state.UpgradeJustCompleted = 0;
        state.SetVersionsShownFor(path);
        return;
    }
    const std::string shownFor = state.VersionsShownFor();
    // An empty path on either side never counts as the same interface, so the fields are then
    // emptied.
    if (!path.empty() && !shownFor.empty() && SamePath(path, shownFor)) return;
    window.SetVersionTexts("", "");
    state.SetVersionsShownFor("");
}

void DeviceInfoWorker(MainWindowOps& window) {
    WorkerState& state = window.State();
    // A failed claim returns without a release, because the flag belongs to the worker that holds
    // it.
    if (!state.ClaimWorkerBusy()) return;
    CHidDevice& device = window.Device();

    std::string name;
    // Only this failure is logged. The retry timer is left running when the name or the version
    // fails, so a later tick can try again.
    if (GetDeviceName(device, name) != RESULT_OK) {
        AppendLog(window, "Get Device Information Failed!", 1);
        state.ReleaseWorkerBusy();
        return;
    }
    std::string number, build;
    if (GetDeviceVersion(device, number, build) != RESULT_OK) {
        state.ReleaseWorkerBusy();
        return;
    }
    // The name and version answers are what ends the retries; the timer stays stopped whatever
    // GetDeviceInfo below returns.
    window.KillTimer(RETRY_TIMER_ID);
    ShowVersions(window, number + " " + build);

    uint32_t nvmSize = 0;
    uint16_t deviceId = 0;
    uint8_t address[6] = {};
    uint8_t battery = 0;
    if (GetDeviceInfo(device, nvmSize, deviceId, address, battery) != RESULT_OK) {
        state.ReleaseWorkerBusy();
        return;
    }
    LogDeviceInformation(window, name, number, build, address, battery);
    state.ReleaseWorkerBusy();
}

// Queries one listed device; false when any query fails.
static bool QueryListedDevice(MainWindowOps& window, const std::string& path) {
    CHidDevice& device = window.Device();
    // Must succeed before the queries, which take only device and not the path.
    if (!FindDevice(device, path)) return false;
    std::string name, number, build;
    uint32_t nvmSize = 0;
    uint16_t deviceId = 0;
    uint8_t address[6] = {};
    uint8_t battery = 0;
    if (GetDeviceName(device, name) != RESULT_OK) return false;
    if (GetDeviceVersion(device, number, build) != RESULT_OK) return false;
    if (GetDeviceInfo(device, nvmSize, deviceId, address, battery) != RESULT_OK) return false;
    // Logged once all three queries have succeeded, so no partly filled block appears.
    LogDeviceInformation(window, name, number, build, address, battery);
    return true;
}

void AllDevicesInfoWorker(MainWindowOps& window) {
    WorkerState& state = window.State();
    if (!state.ClaimWorkerBusy()) return;
    CHidDevice& device = window.Device();
    for (int slot = 0; slot < MAX_DEVICE_PATHS; ++slot) {
        std::string path;
        {
            // The lock is held just long enough to copy the path; the slow queries run after this
            // guard is gone.
            std::lock_guard<std::recursive_mutex> guard(device.Lock());
            path = device.m_DevicePath[slot];
        }
        // An empty slot is skipped rather than ending the loop, and a device that fails does not
        // keep the following ones from being queried.
        if (!path.empty()) QueryListedDevice(window, path);
    }
    state.ReleaseWorkerBusy();
}

void OnTimer(MainWindowOps& window) {
    // fetch_add returns the count before this tick: starting from 0, the first four ticks (n = 0
    // to 3) start the worker and the fifth stops the timer.
    const int n = window.State().InfoRetryCount.fetch_add(1);
    if (n >= 4)
        window.KillTimer(RETRY_TIMER_ID);
    else
        window.StartWorker(DeviceInfoWorker);
}

}  // namespace kestrove
