// SPDX-License-Identifier: MIT
#include "devinfo/device_info.h"
#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "shell/activity_log.h"
#include "shell/main_window_ops.h"
#include "shell/process_state.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {

// Ends a run and gives the window back. A failing step returns through Fail, which logs its line
// and lets FinishUpgrade clean up; a stop request takes the same path through StopRequested until
// the commit starts, and from then on is only noted in the log. FinishUpgrade and CompleteUpgrade
// both drop the image and release the worker before a pending device change is handled.
void ProcessDeferredDeviceChange(MainWindowOps& window) {
    if (window.State().DeviceChangePending.load() != 1) return;
    CheckConnection(window, 0);
    window.State().DeviceChangePending.store(0);
}

void FinishUpgrade(UpgradeRun& run, int sendLeave) {
    if (sendLeave == 1) SendLeaveUpdateMode(run.device);
    if (run.device.m_bConnected.load() != 0) run.window.EnableUpgrade(true);
    run.image.reset();
    run.window.State().SetFormerVersion("");
    run.window.State().ReleaseWorkerBusy();
    // A device change deferred during the run is handled now, as after a completed upgrade.
    ProcessDeferredDeviceChange(run.window);
}

// Called before many device accesses of the commit; stopNoted keeps it to one log line per run.
void NoteDeferredStop(UpgradeRun& run) {
    if (run.stopNoted || run.window.State().StopRequest.load() == 0) return;
    Log(run, STOP_DEFERRED_LINE);
    run.stopNoted = true;
}

bool StopRequested(UpgradeRun& run) {
    if (run.committing) {
        NoteDeferredStop(run);
        return false;
    }
    if (run.window.State().StopRequest.load() == 0) return false;
    // Fail has ended the run here, so a caller that gets true must only return.
    Fail(run, INTERRUPTED_LINE, run.updateMode ? 1 : 0);
    return true;
}

// Always false, so a step can return it directly; an empty line means the reason is already
// logged.
bool Fail(UpgradeRun& run, const std::string& line, int sendLeave) {
    if (!line.empty()) Log(run, line);
    FinishUpgrade(run, sendLeave);
    return false;
}

void CompleteUpgrade(UpgradeRun& run) {
    MainWindowOps& window = run.window;
    if (run.device.m_bConnected.load() != 0) window.EnableUpgrade(true);
    run.image.reset();
    window.State().ReleaseWorkerBusy();
    window.BringToFront();
    // Set before the pending change is handled, so CheckConnection runs with the flag up.
    window.State().UpgradeJustCompleted.store(1);
    ProcessDeferredDeviceChange(window);
    window.SetTimer(RETRY_TIMER_ID, RETRY_TIMER_PERIOD_MS);
    window.State().InfoRetryCount.store(0);
}

}  // namespace kestrove
