// SPDX-License-Identifier: MIT
#include "upgrade/upgrade_worker.h"

#include "hid/hid_device.h"
#include "shell/main_window_ops.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {

void UpgradeWorker(MainWindowOps& window) {
    CHidDevice& device = window.Device();
    if (!window.State().ClaimWorkerBusy()) {
        // Another worker runs: give back the button the Upgrade command took away.
        window.EnableUpgrade(device.m_nDeviceCount.load() == 1);
        return;
    }

    UpgradeRun run(window, device);
    // Each step ends the run itself when it fails.
    if (!ConnectToDevice(run)) return;
    if (!GetDeviceInformation(run)) return;
    if (!LoadAndCheckImage(run)) return;
    if (!SetUpUpdateMode(run)) return;
    if (!DownloadData(run)) return;
    if (!VerifyData(run)) return;
    if (!CommitUpdate(run)) return;
    if (!RebootDevice(run)) return;
    CompleteUpgrade(run);
}

}  // namespace kestrove
