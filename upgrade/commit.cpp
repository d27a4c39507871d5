#include "app/main_window_ops.h"
#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {

namespace {

constexpr uint8_t SS_RETIRED = 0x00;

// NVM type 0: mark the new SS valid; only once that write is done, retire the old SS.
bool CommitByteWrites(UpgradeRun& run) {
    if (WriteBlock(run.device, run.newSsAddress, &run.commitByte, 1) != RESULT_OK) return false;
    return WriteBlock(run.device, run.ssAddress, &SS_RETIRED, 1) == RESULT_OK;
}

}  // namespace

bool CommitUpdate(UpgradeRun& run) {
    run.window.SetStatusText("Step 5 of 6: Updating data");
    Log(run, "Updating data...");
    run.window.SetProgressRange(1000);
    run.window.SetProgressPos(0);
    const bool committed = run.deviceNvmType == 0 ? CommitByteWrites(run)
                                                  : EraseFlash(run.device, run.commitCode) == RESULT_OK;
    if (!committed) return Fail(run, "Updating data - Fail!", 1);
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
