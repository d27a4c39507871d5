// SPDX-License-Identifier: MIT
// The upgrade cut at every exchange, for every memory layout: the request lost, the request carried out
// but its answer lost, the power cut right after the answer, and a block write torn part-way (the power
// goes after its first bytes are programmed). After each cut the device, powered again, must boot one
// complete firmware, the old one or the new one, and "Update Completed!" must appear only when it boots
// the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/upgrade_session.h"

namespace kestrove {
namespace {

struct Cut {
    const char* way;
    Fault fault;
};

struct Tally {
    unsigned run = 0;
    unsigned survived = 0;
    std::vector<std::string> failures;
};

bool Completed(RecordingWindow& window) {
    const std::vector<std::string> texts = window.Texts();
    return std::find(texts.begin(), texts.end(), "Update Completed!") != texts.end();
}

// One rig per layout, brought back to its starting state before every cut: the running firmware in
// memory, the device freshly powered, no faults, no records. A new window each time.
class CutBench {
public:
    CutBench(const RigOptions& options, const std::string& hexPath) : rig_(options), hexPath_(hexPath) {
        EXPECT_TRUE(rig_.WriteHex(hexPath_));
        startMemory_ = rig_.firmware->Memory();
        rig_.platform.StartNotifications();
    }
    ~CutBench() { std::remove(hexPath_.c_str()); }

    // The uncut run's requests.
    std::vector<DeviceRequest> Plan(bool& completed) {
        Restart();
        completed = RunOnce();
        return rig_.firmware->Requests();
    }

    // True when the memory is as it was before the last run.
    bool MemoryUnchanged() const { return rig_.firmware->Memory() == startMemory_; }

    // One cut; with tryAgain, the device is then upgraded once more, uncut, and must end on the new
    // firmware: no cut leaves it in a state the upgrade cannot handle. (A device already on the new
    // firmware may refuse the same file again when the file's layout does not fit where it now is.)
    void RunCut(const std::string& way, const Fault& fault, unsigned exchange, Tally& tally, bool tryAgain) {
        Restart();
        rig_.firmware->ScheduleFault(fault);
        ++tally.run;
        std::string problem = Judge(RunOnce());
        if (problem.empty() && tryAgain) {
            ResetProcessState();
            rig_.firmware->ClearFaults();
            RunOnce();
            if (!rig_.Attached()) rig_.Reattach();
            if (!rig_.Boots(rig_.options.fileVersion))
                problem = "upgrading again afterwards: " + DescribeBoot(rig_.Boot());
        }
        if (problem.empty())
            ++tally.survived;
        else if (tally.failures.size() < 10)
            tally.failures.push_back(way + " at exchange " + std::to_string(exchange) + ": " + problem);
    }

private:
    // One upgrade in a new window; true when it logged "Update Completed!".
    bool RunOnce() {
        RecordingWindow window(rig_.platform);
        window.path = hexPath_;
        RunUpgrade(rig_.platform, window);
        return Completed(window);
    }

    void Restart() {
        ResetProcessState();
        rig_.platform.ClearFaults();
        rig_.firmware->ClearFaults();
        if (rig_.Attached()) rig_.platform.Detach(rig_.device);
        RestoreMemory();
        rig_.Reattach();
        rig_.platform.TakeBroadcasts();
        rig_.platform.ClearRecords();
        rig_.firmware->ClearRequests();
        powerUpsBefore_ = rig_.firmware->PowerUps();
    }

    // Writes back only the runs of bytes the last run changed.
    void RestoreMemory() {
        const std::vector<uint8_t> now = rig_.firmware->Memory();
        size_t i = 0;
        while (i < now.size()) {
            if (now[i] == startMemory_[i]) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < now.size() && now[end] != startMemory_[end]) ++end;
            rig_.firmware->WriteMemory(static_cast<uint32_t>(i), startMemory_.data() + i, end - i);
            i = end;
        }
    }

    // What a cut may leave: the old firmware where it was, or the new one where the upgrade puts it.
    // A device the cut left without power is powered again and its own boot is judged; a device still
    // attached is judged by what its memory would boot.
    std::string Judge(bool completed) {
        if (!rig_.Attached() && !rig_.Reattach()) return "did not come back";
        const bool powered = rig_.firmware->PowerUps() != powerUpsBefore_;
        const BootInfo boot = powered ? rig_.firmware->LastBoot() : rig_.Boot();
        if (!boot.bootable) return DescribeBoot(boot);
        const RigOptions& o = rig_.options;
        const bool old = boot.version == o.runningVersion && boot.ssAddress == o.layout.ssAddress &&
                         boot.dsAddress == MatchingDsAddress(o.layout.nvmType, o.layout.nvmSize, o.layout.ssAddress) &&
                         boot.dsLength == o.runningDsLength;
        const bool fresh = boot.version == o.fileVersion && boot.ssAddress == NewSsAddressOf(o.layout) &&
                           boot.dsAddress == NewDsAddressOf(o.layout) && boot.dsLength == o.fileDsLength;
        if (!old && !fresh) return "a mix: " + DescribeBoot(boot);
        if (completed && !fresh) return "\"Update Completed!\" but boots " + DescribeBoot(boot);
        return "";
    }

    EmulatedRig rig_;
    std::string hexPath_;
    std::vector<uint8_t> startMemory_;
    unsigned powerUpsBefore_ = 0;
};

const char* const COMPLETED = "Update Completed!";
const char* const COMMIT_FAILED = "Updating data - Fail!";
const char* const OVERWRITES = "The new firmware would overwrite the running firmware!";

struct CutLayout {
    RigLayout layout;
    uint32_t spacerBeforeSections = 0;           // a spacer record that moves the head's records (see RigOptions)
    bool completes = true;                       // uncut; otherwise refused with the device unchanged
    const char* wholeBlocksOnlyEnd = COMPLETED;  // last line on a memory that ignores short writes

    std::string Name() const {
        return layout.Name() + (spacerBeforeSections != 0 ? "-head" + std::to_string(spacerBeforeSections) : "");
    }
    RigOptions Options() const {
        RigOptions options;
        options.layout = layout;
        options.spacerBeforeSections = spacerBeforeSections;
        return options;
    }
};

class Interruption : public testing::TestWithParam<CutLayout> {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
};

TEST_P(Interruption, EveryCutLeavesOneCompleteFirmware) {
    const CutLayout& c = GetParam();
    const RigOptions options = c.Options();
    CutBench bench(options, UpgradeTempPath("cut_" + c.Name()));

    bool completed = false;
    const std::vector<DeviceRequest> plan = bench.Plan(completed);
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(completed, c.completes);
    if (!c.completes) {
        EXPECT_TRUE(bench.MemoryUnchanged()) << "a refused upgrade changed the device";
    }

    // Where the new firmware can go at all, a sample of the cut devices (and every cut from the end of
    // the verification on) is upgraded again afterwards.
    const bool canComplete = completed;
    const size_t lateFrom = plan.size() > 12 ? plan.size() - 12 : 0;
    Tally tally;
    for (size_t i = 0; i < plan.size(); ++i) {
        const DeviceRequest& r = plan[i];
        const unsigned k = r.exchange;
        const bool again = canComplete && (i % 61 == 0 || i >= lateFrom);
        bench.RunCut("request lost", Fault::LoseRequest(k), k, tally, again);
        bench.RunCut("answer lost", Fault::LoseAnswer(k), k, tally, again);
        bench.RunCut("power cut after the answer", Fault::PowerCutAfterAnswer(k), k, tally, again);
        if (r.command != CMD_WRITE_BLOCK || r.count != 32) continue;
        // Torn writes: every length for the SS head, a spread of lengths elsewhere.
        const bool ssHead = r.address - NewSsAddressOf(options.layout) < 0x40;
        for (unsigned bytes = 1; bytes < 32; ++bytes)
            if (ssHead || bytes == 1 + (k * 7) % 31)
                bench.RunCut("torn write", Fault::TornWrite(k, bytes), k, tally, again || ssHead);
    }

    std::printf("[ cuts     ] %s: %u exchanges, %u cases run, %u survived\n", c.Name().c_str(),
                static_cast<unsigned>(plan.size()), tally.run, tally.survived);
    EXPECT_EQ(tally.survived, tally.run);
    for (const std::string& f : tally.failures) ADD_FAILURE() << f;
}

// A memory that programs whole blocks only and answers a shorter write as if it were done: the upgrade
// either ends on "Update Completed!" with the new firmware booting, or on a failure line with the old
// one booting. Only a commit that needs no single byte (flash, new SS behind the running one) completes.
TEST_P(Interruption, AMemoryThatIgnoresShortWritesEndsOnTheNewFirmwareOrOnAFailure) {
    const CutLayout& c = GetParam();
    RigOptions options = c.Options();
    options.wholeBlocksOnly = true;
    UpgradeSession s(options, UpgradeTempPath("blocks_" + c.Name()));
    s.Run();

    const std::vector<std::string> texts = s.window.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.wholeBlocksOnlyEnd);
    if (!s.rig.Attached()) s.rig.Reattach();
    const BootInfo boot = s.rig.Boot();
    const bool completed = texts.back() == COMPLETED;
    const uint16_t expected = completed ? options.fileVersion : options.runningVersion;
    EXPECT_TRUE(boot.bootable && boot.version == expected) << DescribeBoot(boot);
    EXPECT_EQ(boot.ssAddress, completed ? NewSsAddressOf(c.layout) : c.layout.ssAddress);
    if (!completed) {
        EXPECT_TRUE(s.LastRequestIsLeave());
    }
}

std::vector<CutLayout> CutLayouts() {
    const RigLayout type1Ss0100{NVM_TYPE_FLASH, 0x10000, 0x0100, 0x3000};
    return {
        {RigLayout::Type0Ss0000(), 0, true, COMMIT_FAILED},
        {RigLayout::Type0Ss0100(), 0, true, COMMIT_FAILED},
        // 32 KiB: the transfer ends 0x100 short of the half of the memory.
        {RigLayout::Type0Ss0000(0x8000), 0, true, COMMIT_FAILED},
        {RigLayout::Type0Ss0100(0x8000), 0, true, COMMIT_FAILED},
        {RigLayout::Type1Ss0000(0x3000), 0, true, COMPLETED},
        {RigLayout::Type1Ss0000(0x2000), 0, true, COMPLETED},
        {RigLayout::Type1Ss1000(0x3000), 0, true, COMMIT_FAILED},
        // The new DS would cover the running DS.
        {RigLayout::Type1Ss1000(0x2000), 0, false, OVERWRITES},
        // The first erase would take the running SS.
        {type1Ss0100, 0, false, OVERWRITES},
        // The type-2 record crosses from the first head block into the second.
        {RigLayout::Type1Ss1000(0x3000), 20, true, COMMIT_FAILED},
    };
}

INSTANTIATE_TEST_SUITE_P(Layouts, Interruption, testing::ValuesIn(CutLayouts()),
                         [](const testing::TestParamInfo<CutLayout>& info) {
                             std::string name = info.param.Name();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace kestrove
