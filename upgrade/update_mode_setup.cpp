// SPDX-License-Identifier: MIT
#include <cstring>

#include "hid/hid_device.h"
#include "image/firmware_image.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "shell/main_window_ops.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_transfer.h"

namespace kestrove {

namespace {

// Brings the device into its fast update mode, finds out which SS it runs from, and readies the
// image and the memory for the download. SetUpUpdateMode runs the steps in a fixed order, because
// they hand results on through UpgradeRun: the SS address leads to the SS copy, that to the
// device's locations and NVM type, and those to the new addresses that are patched into the image.
// Erasing comes last, so a run refused by an earlier check has erased nothing. A step that returns
// false has already ended the run, so callers just pass the false on.
bool FindValidSs(UpgradeRun& run) {
    std::memset(run.ssCopy, 0, sizeof run.ssCopy);
    for (uint32_t address : nvm::SS_CANDIDATES) {
        if (StopRequested(run)) return false;
        uint8_t block[BLOCK_SIZE];
        const int result = ReadBlock(run.device, address, BLOCK_SIZE, block);
        if (result != RESULT_OK) {
            LogResult(run.window, result);
            return Fail(run, "", 1);
        }
        // The first candidate with the valid byte wins, so the order of SS_CANDIDATES decides
        // which SS counts as the running one when more than one is valid.
        if (block[0] == nvm::SS_VALID) {
            run.ssAddress = address;
            return true;
        }
    }
    return Fail(run, "Can not find valid SS", 1);
}

bool ReadSs(UpgradeRun& run) {
    for (uint32_t offset = 0; offset < nvm::SS_AREA_SIZE; offset += BLOCK_SIZE) {
        const uint32_t address = run.ssAddress + offset;
        // Blocks are read straight into ssCopy, so SS_AREA_SIZE, rounded up to whole blocks, must
        // not exceed the size of that buffer.
        uint8_t* block = run.ssCopy + offset;
        if (StopRequested(run)) return false;
        if (ReadBlock(run.device, address, BLOCK_SIZE, block) != RESULT_OK)
            return Fail(run, "Getting other information - Fail!", 1);
        DetailBlock(run, "", address, block);
        AdvanceProgress(run, 80);
    }
    return true;
}

bool ReadLayoutRecord(UpgradeRun& run) {
    uint32_t ssDsFieldOffset = 0;  // not used: the new DS location goes into the image's own record
    if (!FindImageRecord(run.ssCopy, sizeof run.ssCopy, run.deviceDsLocation, run.deviceVsLocation, ssDsFieldOffset))
        return Fail(run, "Get DV location failed!", 1);
    Detail(run, Format("DS location: 0x%04X", run.deviceDsLocation));
    Detail(run, Format("VS location: 0x%04X", run.deviceVsLocation));
    Detail(run, Format("DS address: 0x%04X", run.imageDsFieldOffset));
    // Sets deviceNvmType, which starts out as ByteWritable. It has to happen before the comparison
    // below and before ChooseNewLocations, which picks its address set by this type.
    if (!nvm::NvmTypeOfVsLocation(run.deviceVsLocation, run.deviceNvmType)) return Fail(run, "Unknown NVM type!", 1);
    run.window.SetProgressPos(1000);
    if (run.imageNvmType != run.deviceNvmType)
        return Fail(run, "The *.hex file is not suitable for the device's NVM type!", 1);
    return true;
}

// The other of the two places for SS and DS, and the erase areas that go with them.
void ChooseNewLocations(UpgradeRun& run) {
    const bool ssAtStart = run.ssAddress == nvm::SS_AT_START;
    if (run.deviceNvmType == NvmType::ByteWritable) {
        run.newSsAddress = ssAtStart ? nvm::TYPE0_SECOND_SS : nvm::SS_AT_START;
        // With nvmSize 0x10000 and the running SS at the start, the new DS lies at 0x8000 +
        // TYPE0_DS_OFFSET; with the running SS in second place it lies at TYPE0_DS_OFFSET. The
        // erase areas stay unset, as PrepareTargetAreas does nothing for this type.
        run.newDsAddress = (ssAtStart ? run.nvmSize / 2 : 0) + nvm::TYPE0_DS_OFFSET;
        return;
    }
    run.newSsAddress = ssAtStart ? nvm::TYPE1_SECOND_SS : nvm::SS_AT_START;
    run.newDsAddress = ssAtStart ? nvm::TYPE1_HIGH_DS : nvm::TYPE1_LOW_DS;
    run.eraseAreas[0] = ssAtStart ? nvm::ERASE_SECOND_SS : nvm::ERASE_FIRST_SS;
    run.eraseAreas[1] = ssAtStart ? nvm::ERASE_HIGH_DS : nvm::ERASE_LOW_DS;
    // This is the area of the running SS, the opposite of eraseAreas[0]. It must stay out of the
    // areas erased during set-up, or the device would lose its valid SS before the new one is
    // written.
    run.commitArea = ssAtStart ? nvm::ERASE_FIRST_SS : nvm::ERASE_SECOND_SS;
}

// The 0x01 that made the SS valid in the search; the new SS gets it as its first byte.
void TakeCommitByte(UpgradeRun& run) { run.commitByte = run.ssCopy[0]; }

// Into the image's own type-2 record: the device's SS may lay out its records differently.
void PatchDsLocation(UpgradeRun& run) {
    uint8_t* field = run.image->bytes.data() + run.imageDsFieldOffset;
    // Stored low byte first: 0x00012345 becomes 45 23 01 00.
    for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(run.newDsAddress >> (8 * i));
}

// Walks the image's record chain from offset 0 and patches the first address record it meets.
// Reaching the chain's end or BD_RECORD_LIMIT without one fails the run.
bool PatchBluetoothAddress(UpgradeRun& run) {
    const uint8_t* bytes = run.image->bytes.data();
    uint32_t offset = 0;
    while (offset < nvm::BD_RECORD_LIMIT) {
        const uint8_t type = bytes[offset];
        if (type == nvm::RECORD_END) break;
        if (type == nvm::RECORD_BD_ADDRESS) {
            // The payload starts after the type byte and the two length bytes. The address goes in
            // reversed, so bdAddress[5] becomes the first payload byte.
            for (int i = 0; i < 6; ++i) run.image->bytes[offset + 3 + i] = run.bdAddress[5 - i];
            return true;
        }
        // The length is little-endian and leaves out the 3 header bytes: length bytes 10 00 move
        // the offset on by 3 + 16 = 19.
        offset += 3 + (bytes[offset + 1] | bytes[offset + 2] << 8);
    }
    return Fail(run, "Set bluetooth address failed!", 1);
}

bool PrepareTargetAreas(UpgradeRun& run) {
    if (run.deviceNvmType == NvmType::ByteWritable) return true;
    for (const nvm::EraseArea& area : run.eraseAreas) {
        if (StopRequested(run)) return false;
        if (EraseFlash(run.device, area.code) != RESULT_OK) return Fail(run, "Erase flash - Fail!", 1);
    }
    return true;
}

}  // namespace

bool EnterFastUpdateMode(UpgradeRun& run) {
    std::shared_ptr<HidHandleOwner> handle = run.device.WorkingHandle();
    if (run.device.m_bConnected.load() == 0 || !handle || !run.device.Platform().SetNumInputBuffers(handle->Get(), 64))
        return Fail(run, "Set Buffer Failed", 0);
    // Drops this function's share of the handle, so that it does not keep the handle open through
    // the exchange and the sleep below.
    handle.reset();

    if (StopRequested(run)) return false;
    const int result = SendControl(run.device, CONTROL_ENTER_FAST_UPDATE);
    if (result != RESULT_OK) {
        LogResult(run.window, result);
        return Fail(run, "", 1);
    }
    // Set only once the device has accepted the command, as a stop request sends the leave request
    // depending on this mode.
    run.updateMode = true;
    Detail(run, "-- Enter Fast Update Mode");
    run.device.Platform().Sleep(200);
    return true;
}

bool ReadDeviceLayout(UpgradeRun& run) {
    Log(run, "Getting other information");
    Detail(run, "Getting dSS...");
    if (!FindValidSs(run)) return false;
    Detail(run, "Getting dSS successful!");
    Detail(run, "Get dDS...");
    Detail(run, "----");
    if (!ReadSs(run)) return false;
    Log(run, "Getting other information - Successful!");
    Detail(run, "----");
    if (!ReadLayoutRecord(run)) return false;
    // Needs both the SS address from FindValidSs and the NVM type from ReadLayoutRecord.
    ChooseNewLocations(run);
    TakeCommitByte(run);
    return CheckNewLocations(run);
}

bool PrepareImage(UpgradeRun& run) {
    PatchDsLocation(run);
    if (!PatchBluetoothAddress(run)) return false;
    // Must follow both patches and TakeCommitByte: the head it checks is built from the patched
    // image bytes and the commit byte.
    if (!CheckNewSsHead(run)) return false;
    LogBytesLeftOut(run);
    return true;
}

bool SetUpUpdateMode(UpgradeRun& run) {
    if (!EnterFastUpdateMode(run)) return false;
    if (!ReadDeviceLayout(run)) return false;
    if (!PrepareImage(run)) return false;
    return PrepareTargetAreas(run);
}

}  // namespace kestrove
