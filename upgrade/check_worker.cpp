// SPDX-License-Identifier: MIT
#include "upgrade/check_worker.h"

#include "protocol/commands.h"
#include "shell/main_window_ops.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {

void CheckWorker(MainWindowOps& window) {
    WorkerState& state = window.State();
    if (!state.ClaimWorkerBusy()) return;

    // Each step ends the run itself when it fails (with the leave request once the mode is entered).
    UpgradeRun run(window, window.Device());
    if (!ConnectToDevice(run)) return;
    if (!GetDeviceInformation(run)) return;
    if (!LoadAndCheckImage(run)) return;
    if (!EnterFastUpdateMode(run)) return;
    if (!ReadDeviceLayout(run)) return;
    if (!PrepareImage(run)) return;
    SendLeaveUpdateMode(run.device);
    Log(run, CHECK_PASSED_LINE);
    window.SetStatusText(CHECK_PASSED_LINE);
    run.image.reset();
    state.ReleaseWorkerBusy();
}

}  // namespace kestrove
