#include <cstring>

#include "app/main_window_ops.h"
#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_transfer.h"

namespace kestrove {

uint32_t TransferEnd(const UpgradeRun& run) { return run.deviceNvmType == 1 ? 0x9000 : 0x7F00; }

uint32_t TransferBlockCount(const UpgradeRun& run) {
    const uint32_t end = TransferEnd(run);
    if (run.imageDsLocation >= end) return 0;
    return (end - run.imageDsLocation + BLOCK_SIZE - 1) / BLOCK_SIZE;
}

namespace {

// Logs the result's line and ends the upgrade with the leave request.
bool FailWithResult(UpgradeRun& run, int result) {
    LogResult(run.window, result);
    return Fail(run, "", 1);
}

uint32_t DeviceAddressOf(const UpgradeRun& run, uint32_t offset) {
    return run.newDsAddress + (offset - run.imageDsLocation);
}

// Writes image bytes offset .. offset+31 at address.
bool WriteImageBlock(UpgradeRun& run, uint32_t offset, uint32_t address) {
    const uint8_t* block = run.image->bytes.data() + offset;
    const int result = WriteBlock(run.device, address, block, BLOCK_SIZE);
    if (result != RESULT_OK) return FailWithResult(run, result);
    DetailBlock(run, "Write ", address, block);
    AdvanceProgress(run, 1);
    return true;
}

// Reads 32 bytes at address and compares them with image bytes offset .. offset+31.
bool CheckImageBlock(UpgradeRun& run, uint32_t offset, uint32_t address) {
    uint8_t block[BLOCK_SIZE];
    const int result = ReadBlock(run.device, address, BLOCK_SIZE, block);
    if (result != RESULT_OK) return FailWithResult(run, result);
    DetailBlock(run, "", address, block);
    const uint8_t* expected = run.image->bytes.data() + offset;
    for (uint32_t i = 0; i < BLOCK_SIZE; ++i)
        if (block[i] != expected[i]) return Fail(run, Format("Verify fail at: %02X", offset + i), 1);
    AdvanceProgress(run, 1);
    return true;
}

}  // namespace

bool DownloadData(UpgradeRun& run) {
    run.window.SetStatusText("Step 3 of 6: Downloading data to device");
    const uint32_t end = TransferEnd(run);
    Log(run, "Downloading data to device...");
    run.window.SetProgressRange((run.nvmSize / 2 - run.imageDsLocation - 0x101) / 32);
    run.progress = 0;
    run.window.SetProgressPos(0);
    for (uint32_t offset = run.imageDsLocation; offset < end; offset += BLOCK_SIZE)
        if (!WriteImageBlock(run, offset, DeviceAddressOf(run, offset))) return false;
    run.device.Platform().Sleep(500);
    Log(run, "Downloading data to device - Successful!");
    return true;
}

bool VerifyData(UpgradeRun& run) {
    run.window.SetStatusText("Step 4 of 6: Verifying data...");
    Log(run, "Verifying data...");
    run.window.SetProgressPos(0);
    run.progress = 0;
    const uint32_t end = TransferEnd(run);
    for (uint32_t offset = run.imageDsLocation; offset < end; offset += BLOCK_SIZE)
        if (!CheckImageBlock(run, offset, DeviceAddressOf(run, offset))) return false;
    for (uint32_t k = 0; k < 0x30; k += BLOCK_SIZE)
        if (!WriteImageBlock(run, k, run.newSsAddress + k)) return false;
    for (uint32_t k = 0; k < 0x30; k += BLOCK_SIZE)
        if (!CheckImageBlock(run, k, run.newSsAddress + k)) return false;
    run.device.Platform().Sleep(500);
    Log(run, "Verifying data - Successful!");
    return true;
}

}  // namespace kestrove
