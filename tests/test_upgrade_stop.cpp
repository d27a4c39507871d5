// SPDX-License-Identifier: MIT
// A stop request (kestrove-cli's Ctrl-C, SIGTERM, SIGHUP) after every exchange of an upgrade, for each
// memory layout. Before the commit the run ends once the exchange under way is done: "Interrupted", the
// leave request if the device is in its fast update mode, and nothing else; the device boots its old
// firmware and is out of the update mode. From the commit's first write on the run is finished, a second
// request changes nothing, and the device boots the new firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/upgrade_session.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {
namespace {

size_t CountText(RecordingWindow& window, const std::string& text) {
    const std::vector<std::string> texts = window.Texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

bool IsEnterFastMode(const DeviceRequest& r) {
    return r.command == CMD_CONTROL && r.argument == CONTROL_ENTER_FAST_UPDATE;
}

// The uncut run: its requests, and the exchange number of the commit's first write (the first request
// made after "Updating data..." was logged).
struct Plan {
    std::vector<DeviceRequest> requests;
    unsigned enterFastMode = 0;
    unsigned commitStart = 0;
};

Plan MakePlan(const RigOptions& options, const std::string& hexPath) {
    Plan plan;
    UpgradeSession session(options, hexPath);
    session.rig.firmware->SetRequestObserver([&](const DeviceRequest& r) {
        if (plan.commitStart == 0 && CountText(session.window, "Updating data...") == 1) plan.commitStart = r.exchange;
    });
    session.Run();
    EXPECT_EQ(CountText(session.window, "Update Completed!"), 1u);
    plan.requests = session.Requests();
    plan.enterFastMode = FindExchange(plan.requests, IsEnterFastMode);
    return plan;
}

struct StopCase {
    RigLayout layout;
    std::string Name() const {
        std::string name = layout.Name();
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    }
};

class StopRequest : public testing::TestWithParam<StopCase> {
protected:
    void SetUp() override { ResetProcessState(); }
    void TearDown() override { ResetProcessState(); }
};

// Judges one run stopped after exchange k; empty when it behaved.
std::string StopAt(const RigOptions& options, const std::string& hexPath, const Plan& plan, unsigned k) {
    ResetProcessState();
    UpgradeSession session(options, hexPath);
    WorkerState& state = session.window.State();
    session.rig.firmware->SetRequestObserver([&](const DeviceRequest& r) {
        if (r.exchange == k) state.StopRequest.store(SIGTERM);
        if (r.exchange == k + 1) state.StopRequest.store(SIGINT);  // a second one, where the run goes on
    });
    session.Run();

    const std::vector<DeviceRequest> all = session.Requests();
    std::vector<DeviceRequest> after;
    std::copy_if(all.begin(), all.end(), std::back_inserter(after),
                 [k](const DeviceRequest& r) { return r.exchange > k; });
    const BootInfo boot = session.rig.Boot();
    const RigLayout& l = options.layout;
    const std::string at = "stop after exchange " + std::to_string(k) + ": ";

    if (k < plan.commitStart) {
        const size_t leaves = k >= plan.enterFastMode ? 1 : 0;
        if (after.size() != leaves || (leaves == 1 && !UpgradeSession::IsLeave(after[0])))
            return at + std::to_string(after.size()) + " requests afterwards, expected " + std::to_string(leaves);
        if (session.window.Texts().back() != INTERRUPTED_LINE) return at + "last line " + session.window.Texts().back();
        if (CountText(session.window, "Update Completed!") != 0) return at + "completed";
        if (session.rig.firmware->InFastUpdateMode()) return at + "left in the fast update mode";
        if (boot.version != options.runningVersion || boot.ssAddress != l.ssAddress ||
            boot.dsAddress != MatchingDsAddress(l.nvmType, l.nvmSize, l.ssAddress))
            return at + "not the old firmware: " + DescribeBoot(boot);
        return "";
    }
    if (all.size() != plan.requests.size()) return at + "the run changed: " + std::to_string(all.size()) + " requests";
    if (CountText(session.window, "Update Completed!") != 1) return at + "not completed";
    if (CountText(session.window, INTERRUPTED_LINE) != 0) return at + "\"Interrupted\" during the commit";
    // The line comes before the next exchange; none follows the reset.
    const size_t deferred = k < plan.requests.back().exchange ? 1 : 0;
    if (CountText(session.window, STOP_DEFERRED_LINE) != deferred) return at + "no single line saying why it goes on";
    if (boot.version != options.fileVersion || boot.ssAddress != NewSsAddressOf(l) ||
        boot.dsAddress != NewDsAddressOf(l))
        return at + "not the new firmware: " + DescribeBoot(boot);
    return "";
}

TEST_P(StopRequest, BeforeTheCommitTheRunEndsAfterItsExchangeAndFromItTheRunIsFinished) {
    RigOptions options;
    options.layout = GetParam().layout;
    const std::string hexPath = UpgradeTempPath("stop_" + GetParam().Name());
    const Plan plan = MakePlan(options, hexPath);
    ASSERT_GT(plan.commitStart, plan.enterFastMode);
    const unsigned last = plan.requests.back().exchange;

    // Every exchange near the start and from the verification's end on, a spread through the transfer.
    std::vector<std::string> failures;
    unsigned run = 0;
    for (unsigned k = 1; k <= last; ++k) {
        if (k > 40 && k + 40 < plan.commitStart && k % 23 != 0) continue;
        ++run;
        const std::string problem = StopAt(options, hexPath, plan, k);
        if (!problem.empty() && failures.size() < 10) failures.push_back(problem);
    }
    EXPECT_GT(run, 100u);
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Layouts, StopRequest,
                         testing::Values(StopCase{RigLayout::Type0Ss0000()}, StopCase{RigLayout::Type0Ss0100()},
                                         StopCase{RigLayout::Type1Ss0000()}, StopCase{RigLayout::Type1Ss1000()}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.Name(); });

TEST(StopRequestBeforeStart, ARequestMadeBeforeTheRunEndsItBeforeAnyExchange) {
    ResetProcessState();
    RigOptions options;
    UpgradeSession session(options, UpgradeTempPath("stop_early"));
    session.window.State().StopRequest.store(SIGTERM);
    session.Run();
    EXPECT_TRUE(session.Requests().empty());
    EXPECT_EQ(session.window.Texts().back(), INTERRUPTED_LINE);
    EXPECT_TRUE(session.window.upgradeEnabled);
    EXPECT_EQ(session.window.State().WorkerBusy.load(), 0);
    ResetProcessState();
}

}  // namespace
}  // namespace kestrove
