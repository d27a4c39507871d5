#include "upgrade/check_worker.h"

#include "shell/main_window_ops.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {

void CheckWorker(MainWindowOps& window) {
    WorkerState& state = window.State();
    if (!state.ClaimWorkerBusy()) return;

    UpgradeRun run(window, window.Device());
    run.checkOnly = true;
    if (!ConnectToDevice(run)) return;
    if (!GetDeviceInformation(run)) return;
    if (!LoadAndCheckImage(run)) return;
    if (!ReadDeviceLayout(run)) return;
    if (!PrepareImage(run)) return;
    Log(run, CHECK_PASSED_LINE);
    window.SetStatusText(CHECK_PASSED_LINE);
    run.image.reset();
    state.ReleaseWorkerBusy();
}

}  // namespace kestrove
