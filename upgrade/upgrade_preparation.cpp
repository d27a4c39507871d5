// SPDX-License-Identifier: MIT
#include "devinfo/device_info.h"
#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "shell/main_window_ops.h"
#include "shell/process_state.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {

// Finds the single attached device and reads its name, version, memory size, address and battery
// level into the run. ConnectToDevice comes first, since the queries of GetDeviceInformation go
// through the device it found. The queries run before the switch to fast update mode, so their
// failures pass 0 to Fail and ask for no leave request.
bool ConnectToDevice(UpgradeRun& run) {
    run.window.SetStatusText("Step 1 of 6: Connecting to device");
    Log(run, "Connecting to device");
    run.window.SetProgressPos(1000);
    run.device.Platform().Sleep(100);
    // The window's state names no path: the one device the search finds alone.
    if (FindDevice(run.device, run.window.State().DevicePath()) && run.device.m_nDeviceCount.load() == 1) return true;

    // No device, or not exactly one: no clean-up, FormerVersion stays.
    run.window.State().ReleaseWorkerBusy();
    // Comes after the busy claim is released: a worker started from the button returns at once
    // when it cannot claim it.
    run.window.EnableUpgrade(true);
    ProcessDeferredDeviceChange(run.window);
    return false;
}

static bool QueryNameAndVersion(UpgradeRun& run) {
    if (StopRequested(run)) return false;
    Log(run, "Getting device name!");
    if (GetDeviceName(run.device, run.name) != RESULT_OK) return Fail(run, "Getting device name  - Failed!", 0);
    Log(run, "Getting device name  - Successful!");
    Log(run, "  > Product Name: " + run.name);
    run.window.SetProgressPos(100);

    if (StopRequested(run)) return false;
    Log(run, "Getting device version");
    if (GetDeviceVersion(run.device, run.number, run.build) != RESULT_OK)
        return Fail(run, "Getting device version  - Failed!", 0);
    Log(run, "Getting device version  - Successful!");
    // Recorded as soon as the version is known, so it is set even when a later step fails.
    run.window.State().SetFormerVersion(run.number + " " + run.build);
    Log(run, "  > Version: " + run.number + " " + run.build);
    run.window.SetProgressPos(200);
    return true;
}

static bool QueryDeviceInfo(UpgradeRun& run) {
    if (StopRequested(run)) return false;
    Log(run, "Getting other information");
    if (GetDeviceInfo(run.device, run.nvmSize, run.deviceId, run.bdAddress, run.battery) != RESULT_OK)
        return Fail(run, "Getting other information - Failed! ", 0);
    Log(run, "Getting other information  - Successful! ");
    Log(run, "  > BD Address: " + AddressText(run.bdAddress));
    Log(run, "  > Battery: " + BatteryPercentText(run.battery));
    // Later steps subtract from nvmSize / 2 in unsigned arithmetic, so a size of zero would wrap
    // round to a huge transfer end or progress range.
    if (run.nvmSize == 0) return Fail(run, "Get NVM size fail!", 0);
    Detail(run, Format("NVM Size: 0x%x", run.nvmSize));
    run.window.SetProgressPos(300);
    run.device.Platform().Sleep(100);
    return true;
}

bool GetDeviceInformation(UpgradeRun& run) {
    run.window.SetStatusText("Step 2 of 6: Getting device information");
    run.window.SetProgressPos(0);
    if (!QueryNameAndVersion(run)) return false;
    if (!QueryDeviceInfo(run)) return false;
    // Compares the raw battery value, not the percentage text shown in the log: 104 cancels the
    // upgrade and 105 lets it go on, unless IgnoreLowBatLevel is set.
    if (run.battery < BATTERY_THRESHOLD && IgnoreLowBatLevel.load() == 0)
        return Fail(run, "Upgrading has been canceled for low battery! ", 0);
    return true;
}

}  // namespace kestrove
