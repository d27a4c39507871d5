// SPDX-License-Identifier: MIT
#include <cstring>

#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "shell/main_window_ops.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_transfer.h"

namespace kestrove {

namespace {

// Reads the block at address; true when its first count bytes are expected.
bool ReadsBack(UpgradeRun& run, uint32_t address, const uint8_t* expected, size_t count) {
    NoteDeferredStop(run);
    uint8_t block[BLOCK_SIZE];
    if (ReadBlock(run.device, address, BLOCK_SIZE, block) != RESULT_OK) return false;
    return std::memcmp(block, expected, count) == 0;
}

// Retires the old SS: 0x00 over its first byte, or on flash the erase of its area.
bool RetireOldSs(UpgradeRun& run) {
    NoteDeferredStop(run);
    if (run.deviceNvmType == NvmType::Flash) return EraseFlash(run.device, run.commitArea.code) == RESULT_OK;
    return WriteBlock(run.device, run.ssAddress, &nvm::SS_RETIRED, 1) == RESULT_OK;
}

// The new SS boots first: its head is there but not valid. The valid byte goes alone and is read back
// before the old SS is retired, so a device that did not take it still boots the old firmware.
bool CommitAhead(UpgradeRun& run) {
    if (WriteBlock(run.device, run.newSsAddress, &run.commitByte, 1) != RESULT_OK) return false;
    uint8_t head[nvm::SS_HEAD_SIZE];
    BuildSsHead(run, true, head);
    if (!ReadsBack(run, run.newSsAddress, head, BLOCK_SIZE)) return false;
    return RetireOldSs(run);
}

// The running SS boots first until it is retired; the new head is already valid and verified. Retiring
// hands the boot over: on flash the one erase; on type 0 the commit byte once more (the head holds it
// already), then the retire, a single byte that is read back, so a device that did not take it is not
// reported as upgraded.
bool CommitBehind(UpgradeRun& run) {
    if (run.deviceNvmType == NvmType::Flash) return RetireOldSs(run);
    if (WriteBlock(run.device, run.newSsAddress, &run.commitByte, 1) != RESULT_OK) return false;
    if (!RetireOldSs(run)) return false;
    return ReadsBack(run, run.ssAddress, &nvm::SS_RETIRED, 1);
}

}  // namespace

bool CommitUpdate(UpgradeRun& run) {
    run.window.SetStatusText("Step 5 of 6: Updating data");
    Log(run, "Updating data...");
    run.window.SetProgressRange(1000);
    run.window.SetProgressPos(0);
    // The last point where a stop request ends the run; from the first write on it is finished.
    if (StopRequested(run)) return false;
    run.committing = true;
    const bool committed = NewSsBootsFirst(run) ? CommitAhead(run) : CommitBehind(run);
    if (!committed) return Fail(run, "Updating data - Fail!", 1);
    NoteDeferredStop(run);
    run.window.SetProgressPos(1000);
    run.device.Platform().Sleep(3000);
    Log(run, "Updating data - Successful!");
    return true;
}

bool RebootDevice(UpgradeRun& run) {
    run.window.SetStatusText("Step 6 of 6: Rebooting Device...");
    NoteDeferredStop(run);
    bool written = false;
    const int result = SendReset(run.device, &written);
    // The memory is committed: the device boots the new firmware whenever it starts. One that took the
    // reset and went before its answer reached us (a Bluetooth link that drops at once loses the answer
    // on its way) is rebooting; the wait for its return confirms the version.
    const bool leftOnReset = result == RESULT_UNKNOWN_ERROR && written;
    if (result != RESULT_OK && !leftOnReset) {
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
