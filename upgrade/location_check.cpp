#include "protocol/commands.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_transfer.h"

namespace kestrove {

namespace {

constexpr uint32_t kAddressSpace = 0x10000;  // device addresses travel as 16 bits

bool Overlaps(uint32_t begin, uint32_t end, uint32_t otherBegin, uint32_t otherEnd) {
    return begin < otherEnd && otherBegin < end;
}

}  // namespace

bool CheckNewLocations(UpgradeRun& run) {
    const uint32_t dsEnd = run.newDsAddress + TransferBlockCount(run) * BLOCK_SIZE;  // exclusive
    const uint32_t limit = run.nvmSize < kAddressSpace ? run.nvmSize : kAddressSpace;
    const std::string range = Format("New DS: 0x%04X-0x%04X", run.newDsAddress, dsEnd - 1);

    // Every written address must exist on the device and must not wrap at 16 bits.
    if (dsEnd > limit || run.newSsAddress + SS_HEAD_SIZE > limit) {
        Log(run, "The new firmware does not fit in the device's memory!");
        Detail(run, range + Format(", NVM Size: 0x%x", run.nvmSize));
        return Fail(run, "", 1);
    }
    // Until the commit the running firmware (its SS and its DS) must stay untouched.
    const bool coversRunningDs = run.deviceDsLocation >= run.newDsAddress && run.deviceDsLocation < dsEnd;
    if (coversRunningDs || Overlaps(run.newDsAddress, dsEnd, run.ssAddress, run.ssAddress + SS_AREA_SIZE)) {
        Log(run, "The new firmware would overwrite the running firmware!");
        Detail(run, range + Format(", DS location: 0x%04X, SS: 0x%04X", run.deviceDsLocation, run.ssAddress));
        return Fail(run, "", 1);
    }
    return true;
}

}  // namespace kestrove
