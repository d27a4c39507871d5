// SPDX-License-Identifier: MIT
// The tests' recording window keeps its workers in a worker set: waiting and its end wait for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulated_platform.h"
#include "tests/support/held_worker.h"
#include "tests/support/recording_window.h"

namespace kestrove {
namespace {

// Starts a held worker through its window, as a worker may, then ends.
void StartsAHeldWorker(MainWindowOps& window) { window.StartWorker(HeldWorker); }

class RecordingWindowWorkers : public ::testing::Test {
protected:
    void SetUp() override { gate.Reset(); }

    WorkerGate& gate = WorkerGate::Instance();
    EmulatedPlatform platform;
};

TEST_F(RecordingWindowWorkers, JoinWorkersWaitsForWorkersAndThoseTheyStart) {
    RecordingWindow window(platform);
    window.StartWorker(StartsAHeldWorker);
    gate.WaitForArrivals(1);
    std::thread release = gate.ReleaseFromAnotherThread();
    window.JoinWorkers();
    release.join();
    EXPECT_EQ(gate.Departed(), 1);
    EXPECT_EQ(window.RunningWorkers(), 0u);
    EXPECT_EQ(window.Texts(), (std::vector<std::string>{"held", "let go"}));
    const auto calls = window.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "worker"), 2);
}

TEST_F(RecordingWindowWorkers, EndingTheWindowWaitsForARunningWorker) {
    std::thread release;
    {
        RecordingWindow window(platform);
        window.StartWorker(HeldWorker);
        window.StartWorker(HeldWorker);
        gate.WaitForArrivals(2);
        EXPECT_EQ(window.RunningWorkers(), 2u);
        release = gate.ReleaseFromAnotherThread(2);
    }  // both still log to the window after they are let go
    release.join();
    EXPECT_EQ(gate.Departed(), 2);
}

TEST_F(RecordingWindowWorkers, InlineWorkersRunOnTheCallersThread) {
    RecordingWindow window(platform);
    window.runWorkersInline = true;
    gate.Release();  // let go before it arrives: it runs to its end inside the call
    window.StartWorker(HeldWorker);
    EXPECT_EQ(gate.Departed(), 1);
    EXPECT_EQ(window.RunningWorkers(), 0u);
}

}  // namespace
}  // namespace kestrove
