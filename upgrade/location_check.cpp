// SPDX-License-Identifier: MIT
#include "protocol/commands.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_transfer.h"

namespace kestrove {

namespace {

bool Overlaps(uint32_t begin, uint32_t end, uint32_t otherBegin, uint32_t otherEnd) {
    return begin < otherEnd && otherBegin < end;
}

// The highest written address + 1 the device can take. Type 0 places its DS by the memory size, so the
// size bounds it; type 1 places everything at fixed addresses whatever size class it reports, so only the
// 16-bit address bounds it.
uint32_t WritableLimit(const UpgradeRun& run) {
    if (run.deviceNvmType == NvmType::Flash || run.nvmSize > nvm::ADDRESS_SPACE) return nvm::ADDRESS_SPACE;
    return run.nvmSize;
}

// True when [begin, end) would touch the running firmware: its SS, or the start of its DS.
bool HoldsRunningFirmware(const UpgradeRun& run, uint32_t begin, uint32_t end) {
    const bool holdsDs = run.deviceDsLocation >= begin && run.deviceDsLocation < end;
    return holdsDs || Overlaps(begin, end, run.ssAddress, run.ssAddress + nvm::SS_AREA_SIZE);
}

}  // namespace

bool CheckNewLocations(UpgradeRun& run) {
    const uint32_t dsEnd = run.newDsAddress + TransferBlockCount(run) * BLOCK_SIZE;  // exclusive
    const uint32_t limit = WritableLimit(run);
    const std::string range = Format("New DS: 0x%04X-0x%04X", run.newDsAddress, dsEnd - 1);

    // Every written address must exist on the device and must not wrap at 16 bits.
    if (dsEnd > limit || run.newSsAddress + nvm::SS_HEAD_SIZE > limit) {
        Log(run, "The new firmware does not fit in the device's memory!");
        Detail(run, range + Format(", NVM Size: 0x%x", run.nvmSize));
        return Fail(run, "", 1);
    }
    // Until the commit the running firmware (its SS and its DS) must stay untouched: neither the new DS
    // nor an area erased before the download may hold it. The detail names the range that does.
    std::string holder;
    if (HoldsRunningFirmware(run, run.newDsAddress, dsEnd)) holder = range;
    if (run.deviceNvmType == NvmType::Flash)
        for (const nvm::EraseArea& area : run.eraseAreas)
            if (holder.empty() && HoldsRunningFirmware(run, area.first, area.end))
                holder =
                    Format("Erase area %u: 0x%04X-0x%04X", static_cast<unsigned>(area.code), area.first, area.end - 1);
    if (!holder.empty()) {
        Log(run, "The new firmware would overwrite the running firmware!");
        Detail(run, holder + Format(", DS location: 0x%04X, SS: 0x%04X", run.deviceDsLocation, run.ssAddress));
        return Fail(run, "", 1);
    }
    return true;
}

}  // namespace kestrove
