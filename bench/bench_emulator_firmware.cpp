// SPDX-License-Identifier: MIT
// The emulated device's costs: one request at the firmware, one block read through the whole stack,
// the boot check, and building a firmware fixture with its HEX text.
#include <benchmark/benchmark.h>

#include <vector>

#include "emulator/boot_check.h"
#include "emulator/device_firmware.h"
#include "emulator/emulated_rig.h"
#include "emulator/firmware_builder.h"
#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"

namespace kestrove {
namespace {

// Counts the answers and drops their contents, so the firmware benchmark does not pay for
// delivering them.
struct NullChannel : ReportChannel {
    size_t answers = 0;
    void SendInputReport(const uint8_t*, size_t) override { ++answers; }
    void Reboot(uint32_t) override {}
    void PowerCut() override {}
};

void BM_FirmwareReadRequest(benchmark::State& state) {
    DeviceFirmware fw(NVM_TYPE_FLASH, 0x10000);
    fw.SetAnswerWhenUnbootable(true);
    NullChannel channel;
    uint8_t enter[42] = {0xB2, CMD_CONTROL, CONTROL_ENTER_FAST_UPDATE};
    // Sent once before the loop, so its cost is not timed.
    fw.OnOutputReport(enter, 42, channel);
    uint8_t read[42] = {0xB2, CMD_READ_BLOCK, 0x00, 0x30, 32};
    for (auto _ : state) {
        fw.OnOutputReport(read, 42, channel);
        // Varies the request from one iteration to the next; the byte climbs from 0x30 and wraps
        // from 0xFF to 0.
        read[3] = static_cast<uint8_t>(read[3] + 1);
    }
    benchmark::DoNotOptimize(channel.answers);
}
BENCHMARK(BM_FirmwareReadRequest);

void BM_ReadBlockThroughEmulatedPlatform(benchmark::State& state) {
    EmulatedRig rig(RigOptions{RigLayout::Type1Ss0000()});
    CHidDevice device(rig.platform);
    // The control request is sent only if the device was found; either failure ends the benchmark
    // before its loop starts.
    if (!FindDevice(device, "") || SendControl(device, CONTROL_ENTER_FAST_UPDATE) != RESULT_OK) {
        state.SkipWithError("device not found");
        return;
    }
    uint8_t data[32];
    uint32_t address = 0x3000;
    for (auto _ : state) {
        if (ReadBlock(device, address, 32, data) != RESULT_OK) {
            state.SkipWithError("read failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        // The addresses jump rather than run in sequence: 0x3000, 0x4020, 0x7040, 0x8060, 0x3080.
        // They remain multiples of 32 from 0x3000 to 0x8FE0, so no read goes past 0x8FFF.
        address = 0x3000 + ((address + 32) & 0x5FFF);
    }
}
BENCHMARK(BM_ReadBlockThroughEmulatedPlatform);

void BM_CheckBoot(benchmark::State& state) {
    DeviceFirmware fw(NVM_TYPE_FLASH, 0x10000);
    FirmwareRecipe recipe;
    recipe.nvmType = NVM_TYPE_FLASH;
    recipe.dsLength = static_cast<uint32_t>(state.range(0));
    InstallFirmware(fw, BuildFirmware(recipe), 0x0000);
    // Copied once outside the loop, so only the check itself is timed.
    std::vector<uint8_t> memory = fw.Memory();
    for (auto _ : state) benchmark::DoNotOptimize(CheckBoot(memory.data(), memory.size(), NVM_TYPE_FLASH).bootable);
    // The byte rate is based on dsLength, not on the size of the whole memory handed to CheckBoot.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CheckBoot)->Arg(0x2000)->Arg(0x6000);

// Times the build and the HEX rendering together; only the recipe is prepared beforehand.
void BM_BuildFirmwareAndHex(benchmark::State& state) {
    FirmwareRecipe recipe;
    recipe.dsLength = 0x7000;
    for (auto _ : state) {
        BuiltFirmware fw = BuildFirmware(recipe);
        benchmark::DoNotOptimize(RenderIntelHex(fw).size());
    }
}
BENCHMARK(BM_BuildFirmwareAndHex);

}  // namespace
}  // namespace kestrove
