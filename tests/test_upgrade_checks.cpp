// SPDX-License-Identifier: MIT
// The checks of device against file at their edges: battery, identity, room, and which memory sizes
// an upgrade can use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/upgrade_session.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {
namespace {

struct CheckCase {
    const char* name;
    RigLayout layout;
    std::function<void(RigOptions&)> options;
    std::function<void(UpgradeSession&)> arrange;
    const char* outcome;  // the last line of the run
};

class UpgradeChecks : public testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
};

// Rewrites the HEX file with the image's end address moved (the bytes up to it carry the fill byte).
void MoveEndAddress(UpgradeSession& s, uint32_t endAddress) {
    BuiltFirmware fw = s.rig.file;
    fw.endAddress = endAddress;
    s.rig.hexText = RenderIntelHex(fw);
    ASSERT_TRUE(s.rig.WriteHex(s.window.path));
}

// Rewrites the HEX file with a spacer record of n payload bytes before the file head's type-2 record, or
// before the end of its chain.
std::function<void(UpgradeSession&)> FileSpacer(uint32_t beforeSections, uint32_t beforeEnd) {
    return [=](UpgradeSession& s) {
        FirmwareRecipe recipe = s.rig.file.recipe;
        recipe.spacerBeforeSections = beforeSections;
        recipe.spacerBeforeEnd = beforeEnd;
        s.rig.file = BuildFirmware(recipe);
        s.rig.hexText = RenderIntelHex(s.rig.file);
        ASSERT_TRUE(s.rig.WriteHex(s.window.path));
    };
}

TEST_P(UpgradeChecks, EndAsExpected) {
    const CheckCase& c = GetParam();
    RigOptions options;
    options.layout = c.layout;
    if (c.options) c.options(options);
    UpgradeSession s(options, UpgradeTempPath(std::string("check_") + c.name));
    if (c.arrange) c.arrange(s);
    s.Run();
    ASSERT_FALSE(s.window.Texts().empty());
    EXPECT_EQ(s.window.Texts().back(), c.outcome);
    if (std::string(c.outcome) == "Update Completed!") {
        EXPECT_TRUE(s.rig.Boots(options.fileVersion)) << DescribeBoot(s.rig.Boot());
    }
}

const char* const DONE = "Update Completed!";
const char* const NO_ROOM = "No enough NVM size!";
const char* const DOES_NOT_FIT = "The new firmware does not fit in the device's memory!";
const char* const LOW_BATTERY = "Upgrading has been canceled for low battery! ";

std::vector<CheckCase> Cases() {
    const RigLayout type0 = RigLayout::Type0Ss0000();
    const RigLayout type0Ss0100 = RigLayout::Type0Ss0100();
    const RigLayout type1 = RigLayout::Type1Ss0000(0x3000);
    auto battery = [](uint8_t b) { return [b](RigOptions& o) { o.battery = b; }; };
    auto sizeClass = [](uint8_t c) { return [c](UpgradeSession& s) { s.rig.firmware->SetSizeClass(c); }; };
    auto runningDsAt = [](uint32_t l) { return [l](UpgradeSession& s) { SetRunningDsLocation(s, l); }; };
    return {
        {"Battery105Passes", type0, battery(105), nullptr, DONE},
        {"Battery104Refused", type0, battery(104), nullptr, LOW_BATTERY},
        {"Battery0IgnoredWhenSet", type0, battery(0), [](UpgradeSession&) { IgnoreLowBatLevel = 1; }, DONE},
        {"NoMarkerDeviceId0", type0,
         [](RigOptions& o) {
             o.fileMarker = false;
             o.deviceId = 0;
         },
         nullptr, DONE},
        // Type 0 on 0x10000: the image must stay below 0x8000.
        {"Type0End7FFF", type0Ss0100, nullptr, [](UpgradeSession& s) { MoveEndAddress(s, 0x7FFF); }, DONE},
        {"Type0End8000", type0Ss0100, nullptr, [](UpgradeSession& s) { MoveEndAddress(s, 0x8000); }, NO_ROOM},
        // Type 1 places everything at fixed addresses whatever size class it reports: a 64 KiB flash that
        // reports class 1 (0x8000) upgrades, with an image up to 0x9000.
        {"Type1Size8000End9000", type1, nullptr,
         [](UpgradeSession& s) {
             s.rig.firmware->SetSizeClass(1);
             MoveEndAddress(s, 0x9000);
         },
         DONE},
        {"Type1Class1Ss0000", type1.ReportingClass(1), nullptr, nullptr, DONE},
        {"Type1Class1Ss1000", RigLayout::Type1Ss1000(0x3000).ReportingClass(1), nullptr, nullptr, DONE},
        {"Type1Size8000End9001", type1, nullptr,
         [](UpgradeSession& s) {
             s.rig.firmware->SetSizeClass(1);
             MoveEndAddress(s, 0x9001);
         },
         NO_ROOM},
        {"Type1Size10000End9001", type1, nullptr, [](UpgradeSession& s) { MoveEndAddress(s, 0x9001); }, DONE},
        // A type 1 device reporting 0x80000 bytes: the areas below 0x10000 are used as on 0x10000.
        {"Type1Size80000", type1, nullptr, sizeClass(3), DONE},
        {"Type1Size80000Ss1000", RigLayout::Type1Ss1000(0x3000), nullptr, sizeClass(3), DONE},
        // Type 0 with its SS at 0x0100 on 0x80000: the new DS at 0x3C0 fits.
        {"Type0Size80000Ss0100", type0Ss0100, nullptr, sizeClass(3), DONE},
        // A 64 KiB memory that reports 32 KiB is used as 32 KiB: the new DS at 0x43C0..0x7EFF.
        {"Type0Class1Ss0000", type0.ReportingClass(1), nullptr, nullptr, DONE},
        // The running DS just outside each range written or erased before the commit (at their first and
        // last bytes the upgrade is refused: UpgradeFailure).
        {"RunningDsBeforeNewDs", type0, nullptr, runningDsAt(0x83BF), DONE},
        {"RunningDsAfterNewDs", type0, nullptr, runningDsAt(0xFF00), DONE},
        {"Size8000RunningDsAfterNewDs", RigLayout::Type0Ss0100(0x8000), nullptr, runningDsAt(0x3F00), DONE},
        {"RunningDsBeforeErasedSsArea", type1, nullptr, runningDsAt(0x0FFF), DONE},
        {"RunningDsAfterErasedSsArea", type1, nullptr, runningDsAt(0x2000), DONE},
        {"RunningDsBeforeErasedDsArea", type1, nullptr, runningDsAt(0x8FFF), DONE},
        {"RunningDsAfterFlashNewDs", RigLayout::Type1Ss1000(0x3000), nullptr, runningDsAt(0x9000), DONE},
        {"RunningDsAfterErasedLowSsArea", RigLayout::Type1Ss1000(0x3000), nullptr, runningDsAt(0x1000), DONE},
        // The image head's chain just fits the 64 bytes of the new SS head, or crosses its block boundary.
        {"HeadEndsAt3F", type0, nullptr, FileSpacer(36, 0), DONE},
        {"HeadEndsAt3FAfterTheAddress", type1, nullptr, FileSpacer(0, 36), DONE},
        {"HeadAcrossTheBlockBoundary", RigLayout::Type1Ss1000(0x3000), nullptr, FileSpacer(20, 0), DONE},
    };
}

INSTANTIATE_TEST_SUITE_P(Edges, UpgradeChecks, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A new image whose head has one more record before its type-2 record than the device's SS has: the new
// DS location goes into the image's own type-2 record, so the new SS leads to the new DS.
TEST(UpgradeImageHead, ANewHeadLayoutStillLeadsToTheNewDs) {
    for (const RigLayout& layout : {RigLayout::Type0Ss0000(), RigLayout::Type1Ss1000(0x3000)}) {
        ResetProcessState();
        RigOptions options;
        options.layout = layout;
        UpgradeSession s(options, UpgradeTempPath("check_head_layout"));
        BuiltFirmware fw = s.rig.file;
        const uint8_t extra[5] = {0x03, 0x02, 0x00, 0xAA, 0xBB};
        std::vector<uint8_t> head(fw.image.begin(), fw.image.begin() + fw.headLength);
        head.insert(head.begin() + 4, extra, extra + 5);
        std::copy(head.begin(), head.end(), fw.image.begin());
        fw.headLength += 5;
        s.rig.hexText = RenderIntelHex(fw);
        ASSERT_TRUE(s.rig.WriteHex(s.window.path));
        s.Run();

        EXPECT_EQ(s.window.Texts().back(), "Update Completed!") << layout.Name();
        const BootInfo boot = s.rig.Boot();
        EXPECT_TRUE(boot.bootable && boot.version == options.fileVersion)
            << layout.Name() << ": " << DescribeBoot(boot);
        EXPECT_EQ(boot.dsAddress, NewDsAddressOf(layout)) << layout.Name();
        const std::vector<uint8_t> extraInSs = s.rig.firmware->ReadMemory(NewSsAddressOf(layout) + 4, 5);
        EXPECT_EQ(extraInSs, std::vector<uint8_t>(extra, extra + 5)) << layout.Name();
    }
    ResetProcessState();
}

// With ShowDetails, "DS address" names the offset that takes the new DS location: the image's own.
TEST(UpgradeImageHead, TheDsAddressLineNamesTheOffsetPatched) {
    ResetProcessState();
    RigOptions options;
    options.layout = RigLayout::Type0Ss0000();
    UpgradeSession s(options, UpgradeTempPath("check_ds_address_line"));
    FileSpacer(5, 0)(s);
    const uint32_t patched = s.rig.file.dsFieldOffset;
    ASSERT_NE(patched, s.rig.running.dsFieldOffset);
    ShowDetails = 1;
    s.Run();

    const std::vector<std::string> texts = s.window.Texts();
    EXPECT_EQ(texts.back(), "Update Completed!");
    char line[32];
    std::snprintf(line, sizeof line, "DS address: 0x%04X", patched);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), line), 1) << line;
    const std::vector<uint8_t> field = s.rig.firmware->ReadMemory(NewSsAddressOf(options.layout) + patched, 4);
    const uint32_t newDs = NewDsAddressOf(options.layout);
    EXPECT_EQ(field, (std::vector<uint8_t>{uint8_t(newDs), uint8_t(newDs >> 8), 0, 0}));
    ResetProcessState();
}

// The other way round: the running firmware's SS has the extra record, the new image has none.
TEST(UpgradeImageHead, AnOlderSsLayoutDoesNotMisplaceTheNewDsLocation) {
    for (const RigLayout& layout : {RigLayout::Type0Ss0000(), RigLayout::Type1Ss0000(0x3000)}) {
        ResetProcessState();
        RigOptions options;
        options.layout = layout;
        UpgradeSession s(options, UpgradeTempPath("check_old_head_layout"));
        // A record of 20 bytes: the SS's DS field moves beyond the end of the new image's chain.
        std::vector<uint8_t> ss = s.rig.firmware->ReadMemory(layout.ssAddress, 0x40);
        std::vector<uint8_t> extra(3 + 20, 0xA5);
        extra[0] = 0x03;
        extra[1] = 20;
        extra[2] = 0x00;
        ss.insert(ss.begin() + 4, extra.begin(), extra.end());
        s.rig.firmware->WriteMemory(layout.ssAddress, ss.data(), 0x40);
        s.rig.platform.Detach(s.rig.device);
        s.rig.Reattach();
        ASSERT_TRUE(s.rig.Boots(options.runningVersion)) << DescribeBoot(s.rig.Boot());
        s.Run();

        EXPECT_EQ(s.window.Texts().back(), "Update Completed!") << layout.Name();
        const BootInfo boot = s.rig.Boot();
        EXPECT_TRUE(boot.bootable && boot.version == options.fileVersion)
            << layout.Name() << ": " << DescribeBoot(boot);
        EXPECT_EQ(boot.dsAddress, NewDsAddressOf(layout)) << layout.Name();
    }
    ResetProcessState();
}

// The location guards at the edges of their ranges where no emulated layout can reach: a running SS whose
// last byte is the new DS's first byte, or whose first byte is its last, and the same for an erase area,
// is refused, one byte further away passes; a new DS or SS head whose last byte is the memory's last
// passes, one byte further does not fit.
TEST(NewLocationChecks, HoldTheEdgesOfEveryGuardedRange) {
    const char* const overwrites = "The new firmware would overwrite the running firmware!";
    const char* const doesNotFit = "The new firmware does not fit in the device's memory!";
    struct Case {
        const char* name;
        NvmType type;
        uint32_t ss, newSs, newDs;  // type 0: 64 KiB; image DS 0x3C0 (0x7B40 bytes), type 1: 0x3000 (0x6000)
        const char* refusal;        // nullptr: passes
    } cases[] = {
        // Type 0, the new DS at 0x83C0..0xFEFF.
        {"SsLastByteAtNewDsFirstByte", NvmType::ByteWritable, 0x82C1, 0x0100, 0x83C0, overwrites},
        {"SsJustBeforeNewDs", NvmType::ByteWritable, 0x82C0, 0x0100, 0x83C0, nullptr},
        {"SsFirstByteAtNewDsLastByte", NvmType::ByteWritable, 0xFEFF, 0x0100, 0x83C0, overwrites},
        {"SsJustAfterNewDs", NvmType::ByteWritable, 0xFF00, 0x0100, 0x83C0, nullptr},
        // Type 0 room: the new DS, then the new SS head, ending at the memory's last byte or one past it.
        {"NewDsEndsAtTheLastByte", NvmType::ByteWritable, 0x0000, 0x0100, 0x84C0, nullptr},
        {"NewDsOneBytePast", NvmType::ByteWritable, 0x0000, 0x0100, 0x84C1, doesNotFit},
        {"NewSsHeadEndsAtTheLastByte", NvmType::ByteWritable, 0x0000, 0xFFC0, 0x03C0 + 0x100, nullptr},
        {"NewSsHeadOneBytePast", NvmType::ByteWritable, 0x0000, 0xFFC1, 0x03C0 + 0x100, doesNotFit},
        // Type 1 with its SS at 0x0000: erase areas 4 (0x1000..0x1FFF) and 2 (0x9000..0xFFFF).
        {"SsLastByteAtEraseAreaFirstByte", NvmType::Flash, 0x0F01, 0x1000, 0x9000, overwrites},
        {"SsJustBeforeEraseArea", NvmType::Flash, 0x0F00, 0x1000, 0x9000, nullptr},
        {"SsFirstByteAtEraseAreaLastByte", NvmType::Flash, 0x1FFF, 0x1000, 0x9000, overwrites},
        {"SsJustAfterEraseArea", NvmType::Flash, 0x2000, 0x1000, 0x9000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProcessState();
        EmulatedPlatform platform;
        RecordingWindow window(platform);
        UpgradeRun run(window, window.Device());
        const bool flash = c.type == NvmType::Flash;
        run.nvmSize = 0x10000;
        run.deviceNvmType = c.type;
        run.imageDsLocation = flash ? 0x3000 : 0x3C0;
        run.ssAddress = c.ss;
        run.deviceDsLocation = flash ? 0x3000 : 0x3C0;  // away from every range
        run.newSsAddress = c.newSs;
        run.newDsAddress = c.newDs;
        run.eraseAreas[0] = nvm::ERASE_SECOND_SS;
        run.eraseAreas[1] = nvm::ERASE_HIGH_DS;
        EXPECT_EQ(CheckNewLocations(run), c.refusal == nullptr);
        const std::vector<std::string> texts = window.Texts();
        if (c.refusal) {
            EXPECT_EQ(texts, std::vector<std::string>{c.refusal});
        } else {
            EXPECT_TRUE(texts.empty());
        }
    }
    ResetProcessState();
}

}  // namespace
}  // namespace kestrove
