// SPDX-License-Identifier: MIT
// The emulated platform's clock and timed events, and the one thing a responder may do besides answering:
// read the clock and set a timer while the platform's lock is held.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "emulator/device_presets.h"
#include "emulator/emulated_platform.h"
#include "emulator/function_responder.h"
#include "emulator/platform_clock.h"

namespace kestrove {
namespace {

// A virtual clock with its owner's mutex, and a log of the events that ran.
struct VirtualClock {
    std::mutex owner;
    PlatformClock clock{EmulatedClock::Virtual, owner};
    std::vector<std::string> ran;
    PlatformClock::OwnerLock* held = nullptr;  // the lock of the wait in progress

    // An event that notes its name and whether it ran with the owner's lock held.
    void Set(uint64_t delayMs, const std::string& name, bool owned) {
        clock.After(delayMs, {[this, name] { ran.push_back(name + (held->owns_lock() ? "+lock" : "")); }, owned});
    }
};

TEST(EmulatorClock, EventsFireInTimeOrderThenInTheOrderSetAndOnlyTheOwnedOnesUnderTheLock) {
    VirtualClock v;
    v.Set(300, "c", false);
    v.Set(100, "a", true);
    v.Set(300, "d", true);
    v.Set(100, "b", false);
    v.Set(301, "late", true);
    PlatformClock::OwnerLock lock(v.owner);
    v.held = &lock;
    v.clock.WaitUntil(lock, 300);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(v.ran, (std::vector<std::string>{"a+lock", "b", "c", "d+lock"}));
    EXPECT_EQ(v.clock.NowMs(), 300u);
}

TEST(EmulatorClock, AStepFiresOneDueEventOrMovesTheClockToItsTarget) {
    VirtualClock v;
    std::condition_variable changed;
    v.Set(50, "a", true);
    v.Set(80, "b", false);
    PlatformClock::OwnerLock lock(v.owner);
    v.held = &lock;
    EXPECT_TRUE(v.clock.StepTowards(lock, changed, 100));
    EXPECT_EQ(v.clock.NowMs(), 50u);
    EXPECT_TRUE(v.clock.StepTowards(lock, changed, 100));
    EXPECT_EQ(v.clock.NowMs(), 80u);
    EXPECT_FALSE(v.clock.StepTowards(lock, changed, 100));
    EXPECT_EQ(v.clock.NowMs(), 100u);
    EXPECT_EQ(v.ran, (std::vector<std::string>{"a+lock", "b"}));
    // Delays count from the clock as it is now.
    v.Set(10, "c", false);
    EXPECT_FALSE(v.clock.StepTowards(lock, changed, 109));
    EXPECT_TRUE(v.clock.StepTowards(lock, changed, 200));
    EXPECT_EQ(v.clock.NowMs(), 110u);
}

// A responder runs with the platform's lock held; reading the clock and setting a timer from it must not
// wait for that lock (an in-place reboot does both).
TEST(EmulatorClock, AResponderReadsTheClockAndSetsATimerWhileThePlatformIsLocked) {
    EmulatedPlatform platform;
    std::vector<uint64_t> answeredAt;
    EmulatedPlatform::DeviceId id = 0;
    id = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0xFF00, 0x0001,
                                           MakeFunctionResponder([&](const uint8_t* data, size_t, ReportChannel&) {
                                               const uint8_t tag = data[1];
                                               platform.Schedule(250, [&, tag] {
                                                   answeredAt.push_back(platform.NowMs());
                                                   platform.QueueInputReport(id, 1, {0xB1, tag});
                                               });
                                           })));
    platform.AdvanceClock(1000);
    HidHandle handle = platform.OpenReadWrite(platform.Path(id, 1));
    std::vector<uint8_t> request(42, 0);
    request[0] = 0xB2;
    request[1] = 0x24;
    ASSERT_EQ(platform.Write(handle, request.data(), request.size(), 1000), TransferResult::Completed);
    uint8_t answer[42] = {};
    ASSERT_EQ(platform.Read(handle, answer, sizeof answer, 1000), TransferResult::Completed);
    EXPECT_EQ(answer[1], 0x24);
    EXPECT_EQ(answeredAt, (std::vector<uint64_t>{1250}));
    EXPECT_EQ(platform.NowMs(), 1250u);
    platform.Close(handle);
}

}  // namespace
}  // namespace kestrove
