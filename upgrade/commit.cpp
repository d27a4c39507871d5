#include "app/main_window_ops.h"
#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {

namespace {

constexpr uint8_t SS_RETIRED = 0x00;

// Marks the new SS valid; only once that is done is the old SS retired (a 0x00 over its first byte, or
// on flash the erase of its area).
bool Commit(UpgradeRun& run) {
    if (WriteBlock(run.device, run.newSsAddress, &run.commitByte, 1) != RESULT_OK) return false;
    if (run.deviceNvmType == 0) return WriteBlock(run.device, run.ssAddress, &SS_RETIRED, 1) == RESULT_OK;
    return EraseFlash(run.device, run.commitCode) == RESULT_OK;
}

}  // namespace

bool CommitUpdate(UpgradeRun& run) {
    run.window.SetStatusText("Step 5 of 6: Updating data");
    Log(run, "Updating data...");
    run.window.SetProgressRange(1000);
    run.window.SetProgressPos(0);
    if (!Commit(run)) return Fail(run, "Updating data - Fail!", 1);
    run.window.SetProgressPos(1000);
    run.device.Platform().Sleep(3000);
    Log(run, "Updating data - Successful!");
    return true;
}

bool RebootDevice(UpgradeRun& run) {
    run.window.SetStatusText("Step 6 of 6: Rebooting Device...");
    const int result = SendReset(run.device);
    if (result != RESULT_OK) {
        LogResult(run.window, result);
        return Fail(run, "", 1);
    }
    Log(run, "Rebooting Device...");
    run.device.Platform().Sleep(1000);
    Log(run, "Update Completed!");
    run.window.SetStatusText("Update Completed!");
    return true;
}

}  // namespace kestrove
