// SPDX-License-Identifier: MIT
// The device record shared by a worker and the window thread: the working handle is replaced while
// exchanges run, and searches and broadcasts meet on the record. Meant for the sanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "emulator/device_presets.h"
#include "emulator/emulated_platform.h"
#include "emulator/function_responder.h"
#include "handlers/device_change.h"
#include "hid/hid_device.h"
#include "protocol/report.h"
#include "protocol/result_codes.h"
#include "shell/process_state.h"
#include "tests/support/recording_window.h"

namespace kestrove {
namespace {

constexpr size_t COMMAND = 1;
constexpr int ROUNDS = 20000;

std::shared_ptr<Responder> Answering() {
    return MakeFunctionResponder([](const uint8_t* data, size_t, ReportChannel& channel) {
        uint8_t answer[42] = {0xB1, data[1]};
        channel.SendInputReport(answer, sizeof answer);
    });
}

DeviceBroadcast Broadcast(uint32_t event, const std::string& path) { return {event, DBT_DEVTYP_DEVICEINTERFACE, path}; }

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override { ResetProcessState(); }

    EmulatedPlatform platform;
    RecordingWindow window{platform};
    CHidDevice& device = window.Device();
};

// The window thread keeps replacing the working handle (enumeration, path mode, arrival handling)
// while a worker exchanges reports: every exchange completes on the handle it started with.
TEST_F(ConcurrencyTest, ReplacedHandleStaysOpenUntilTheExchangeEnds) {
    auto id = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0x0001, 0x0003, Answering()));
    const std::string path = platform.Path(id, COMMAND);
    ASSERT_TRUE(FindDevice(device, ""));

    std::atomic<bool> done{false};
    std::vector<int> results;
    std::thread worker([&] {
        uint8_t request[REPORT_BUFFER_SIZE] = {};
        uint8_t answer[REPORT_BUFFER_SIZE];
        for (int i = 0; i < ROUNDS; ++i) {
            request[1] = static_cast<uint8_t>(i);
            int result = ExchangeReport(device, request, answer);
            results.push_back(result == RESULT_OK && answer[1] != request[1] ? -1 : result);
        }
        done = true;
    });
    int round = 0;
    while (!done) {
        switch (round++ % 3) {
            case 0: FindDevice(device, ""); break;
            case 1: FindDevice(device, path); break;
            case 2: HandleDeviceChange(device, window, Broadcast(DBT_DEVICEARRIVAL, path)); break;
        }
    }
    worker.join();

    EXPECT_EQ(results, std::vector<int>(ROUNDS, RESULT_OK));
    EXPECT_EQ(platform.HandleMisuseCount(), 0u);
    EXPECT_EQ(platform.OpenHandleCount(), 1u);  // only the current working handle
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_GT(round, 0);
}

// A connection check on a worker thread meets arrival and removal handling on the window thread.
// Each operation runs whole under the record's lock, so the list always stays in its bounds and no
// handle is used after it was closed.
TEST_F(ConcurrencyTest, SearchesAndBroadcastsOnTwoThreads) {
    auto a = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0x0001, 0x0003, Answering()));
    ASSERT_TRUE(FindDevice(device, ""));
    const std::string pathA = platform.Path(a, COMMAND);

    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread worker([&] {
        uint8_t request[REPORT_BUFFER_SIZE] = {};
        uint8_t answer[REPORT_BUFFER_SIZE];
        for (int i = 0; i < ROUNDS; ++i) {
            if (i % 10 == 0) FindDevice(device, "");
            int result = ExchangeReport(device, request, answer);
            // A gone device or one not (yet) opened fails; nothing else may come out.
            if (result != RESULT_OK && result != RESULT_UNKNOWN_ERROR && result != RESULT_NOT_CONNECTED) ++unexpected;
            int32_t count = device.m_nDeviceCount.load();
            if (count < 0 || count > MAX_DEVICE_PATHS) ++unexpected;
        }
        done = true;
    });
    while (!done) {
        auto b = platform.Attach(MakeCommandDevice(0x0A5C, 0x4502, 0x0001, 0x0003, Answering()));
        std::string pathB = platform.Path(b, COMMAND);
        HandleDeviceChange(device, window, Broadcast(DBT_DEVICEARRIVAL, pathB));
        platform.Detach(b);
        HandleDeviceChange(device, window, Broadcast(DBT_DEVICEREMOVECOMPLETE, pathB));
        HandleDeviceChange(device, window, Broadcast(DBT_DEVICEARRIVAL, pathA));
    }
    worker.join();

    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(platform.HandleMisuseCount(), 0u);
    EXPECT_LE(platform.OpenReadWriteHandleCount(), 1u);
    EXPECT_EQ(platform.OpenHandleCount() - platform.OpenReadWriteHandleCount(), 0u);
    EXPECT_EQ(platform.LiveInterfaceSets(), 0u);

    // Quiet again: one more check finds exactly device A.
    ASSERT_TRUE(FindDevice(device, ""));
    EXPECT_EQ(device.m_nDeviceCount, 1);
    EXPECT_EQ(device.m_DevicePath[0], pathA);
    uint8_t request[REPORT_BUFFER_SIZE] = {}, answer[REPORT_BUFFER_SIZE];
    EXPECT_EQ(ExchangeReport(device, request, answer), RESULT_OK);
}

}  // namespace
}  // namespace kestrove
