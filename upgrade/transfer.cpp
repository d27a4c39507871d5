// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "hid/hid_device.h"
#include "image/firmware_image.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "shell/main_window_ops.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_transfer.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove {

uint32_t TransferEnd(const UpgradeRun& run) {
    if (run.deviceNvmType == NvmType::Flash) return nvm::TRANSFER_END_TYPE1;
    return std::min(run.nvmSize / 2 - nvm::TYPE0_TRANSFER_END_MARGIN, nvm::TRANSFER_END_TYPE0);
}

uint32_t TransferBlockCount(const UpgradeRun& run) {
    const uint32_t end = TransferEnd(run);
    if (run.imageDsLocation >= end) return 0;
    return (end - run.imageDsLocation + BLOCK_SIZE - 1) / BLOCK_SIZE;
}

uint32_t BytesLeftOut(const UpgradeRun& run) {
    const uint8_t fill = FillByteForDsLocation(run.imageDsLocation);
    const uint32_t last = std::min<uint32_t>(run.endAddress, FIRMWARE_IMAGE_SIZE - 1);
    uint32_t count = 0;
    for (uint32_t offset = TransferEnd(run); offset <= last; ++offset)
        if (run.image->bytes[offset] != fill) ++count;
    return count;
}

void LogBytesLeftOut(UpgradeRun& run) {
    const uint32_t count = BytesLeftOut(run);
    if (count == 0) return;
    Log(run,
        Format("%s%u bytes of the image, from 0x%04X to 0x%04X, lie past the end of the transfer", BYTES_LEFT_OUT_LINE,
               count, TransferEnd(run), std::min<uint32_t>(run.endAddress, FIRMWARE_IMAGE_SIZE - 1)));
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

bool WriteDataBlock(UpgradeRun& run, const uint8_t* block, uint32_t address) {
    if (StopRequested(run)) return false;
    const int result = WriteBlock(run.device, address, block, BLOCK_SIZE);
    if (result != RESULT_OK) return FailWithResult(run, result);
    DetailBlock(run, "Write ", address, block);
    AdvanceProgress(run, 1);
    return true;
}

// Reads 32 bytes at address and compares them with expected; offset names expected[0] in the log.
bool CheckDataBlock(UpgradeRun& run, const uint8_t* expected, uint32_t offset, uint32_t address) {
    if (StopRequested(run)) return false;
    uint8_t block[BLOCK_SIZE];
    const int result = ReadBlock(run.device, address, BLOCK_SIZE, block);
    if (result != RESULT_OK) return FailWithResult(run, result);
    DetailBlock(run, "", address, block);
    for (uint32_t i = 0; i < BLOCK_SIZE; ++i)
        if (block[i] != expected[i]) return Fail(run, Format("Verify fail at: %02X", offset + i), 1);
    AdvanceProgress(run, 1);
    return true;
}

}  // namespace

void BuildSsHead(const UpgradeRun& run, bool valid, uint8_t* head) {
    std::memcpy(head, run.image->bytes.data(), nvm::SS_HEAD_SIZE);
    if (valid)
        head[0] = run.commitByte;
    else
        head[0] = run.deviceNvmType == NvmType::Flash ? nvm::SS_ERASED : nvm::SS_RETIRED;
}

bool DownloadData(UpgradeRun& run) {
    run.window.SetStatusText("Step 3 of 6: Downloading data to device");
    const uint32_t end = TransferEnd(run);
    Log(run, "Downloading data to device...");
    run.window.SetProgressRange((run.nvmSize / 2 - run.imageDsLocation - 0x101) / 32);
    run.progress = 0;
    run.window.SetProgressPos(0);
    run.window.SetTransferSize(TransferBlockCount(run) * BLOCK_SIZE, BLOCK_SIZE);
    const uint8_t* image = run.image->bytes.data();
    for (uint32_t offset = run.imageDsLocation; offset < end; offset += BLOCK_SIZE)
        if (!WriteDataBlock(run, image + offset, DeviceAddressOf(run, offset))) return false;
    run.device.Platform().Sleep(500);
    Log(run, "Downloading data to device - Successful!");
    return true;
}

bool VerifyData(UpgradeRun& run) {
    run.window.SetStatusText("Step 4 of 6: Verifying data...");
    Log(run, "Verifying data...");
    run.window.SetProgressPos(0);
    run.progress = 0;
    // The image's blocks read back, then the new head written and read back.
    const uint32_t headBlocks = 2 * ((nvm::SS_HEAD_SIZE + BLOCK_SIZE - 1) / BLOCK_SIZE);
    run.window.SetTransferSize((TransferBlockCount(run) + headBlocks) * BLOCK_SIZE, BLOCK_SIZE);
    const uint32_t end = TransferEnd(run);
    const uint8_t* image = run.image->bytes.data();
    for (uint32_t offset = run.imageDsLocation; offset < end; offset += BLOCK_SIZE)
        if (!CheckDataBlock(run, image + offset, offset, DeviceAddressOf(run, offset))) return false;

    // Where the new SS boots first, its head goes out not valid, so a write cut short never leaves a head
    // the device would boot; the commit then writes the valid byte on its own. Where the running SS boots
    // first until it is retired, the head goes out whole and its check covers the valid byte.
    uint8_t head[nvm::SS_HEAD_SIZE];
    BuildSsHead(run, !NewSsBootsFirst(run), head);
    for (uint32_t k = 0; k < nvm::SS_HEAD_SIZE; k += BLOCK_SIZE)
        if (!WriteDataBlock(run, head + k, run.newSsAddress + k)) return false;
    for (uint32_t k = 0; k < nvm::SS_HEAD_SIZE; k += BLOCK_SIZE)
        if (!CheckDataBlock(run, head + k, k, run.newSsAddress + k)) return false;
    run.device.Platform().Sleep(500);
    Log(run, "Verifying data - Successful!");
    return true;
}

}  // namespace kestrove
