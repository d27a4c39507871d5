// SPDX-License-Identifier: MIT
// One upgrade against an emulated device: the rig, a recording window pointed at the rig's HEX file,
// and helpers to find exchanges and to read what the device was asked.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devinfo/device_info.h"
#include "emulator/emulated_rig.h"
#include "handlers/device_change.h"
#include "protocol/commands.h"
#include "shell/process_state.h"
#include "tests/support/recording_window.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove {

// A HEX file path unique to this process and name, in the test's temporary folder.
inline std::string UpgradeTempPath(const std::string& name) {
    return testing::TempDir() + "kestrove_" + name + "_" + std::to_string(::getpid()) + ".hex";
}

// The version text the device reports, as the worker and the information query show it.
inline std::string VersionText(uint16_t version) {
    char text[32];
    std::snprintf(text, sizeof text, "%03X B%07X", version, version);
    return text;
}

// Runs the worker on this thread. Meanwhile the window thread is played by a pump that, every 50 ms of
// the device's clock, handles the broadcasts as the window would (deferred while the worker runs).
inline void SchedulePump(EmulatedPlatform& platform, RecordingWindow& window, std::shared_ptr<bool> active) {
    platform.Schedule(50, [&platform, &window, active] {
        if (!*active) return;
        for (const DeviceBroadcast& b : platform.TakeBroadcasts()) OnDeviceChange(window, b);
        window.DispatchPosted();
        SchedulePump(platform, window, active);
    });
}

inline void RunUpgrade(EmulatedPlatform& platform, RecordingWindow& window) {
    auto active = std::make_shared<bool>(true);
    SchedulePump(platform, window, active);
    UpgradeWorker(window);
    *active = false;
}

// Where the upgrade puts the new SS and DS, for the layouts the rig knows.
inline uint32_t NewSsAddressOf(const RigLayout& l) {
    if (l.nvmType == NVM_TYPE_FLASH) return l.ssAddress == 0 ? 0x1000 : 0x0000;
    return l.ssAddress == 0 ? 0x0100 : 0x0000;
}
inline uint32_t NewDsAddressOf(const RigLayout& l) {
    if (l.nvmType == NVM_TYPE_FLASH) return l.ssAddress == 0 ? 0x9000 : 0x3000;
    return l.ssAddress == 0 ? l.nvmSize / 2 + 0x3C0 : 0x3C0;
}

struct UpgradeSession {
    // Writes the rig's HEX file to hexPath unless writeHex is false (the file is already there).
    explicit UpgradeSession(const RigOptions& options, const std::string& hexPath, bool writeHex = true)
        : rig(options), window(rig.platform) {
        if (writeHex) {
            EXPECT_TRUE(rig.WriteHex(hexPath)) << hexPath;
            written_ = hexPath;
        }
        window.path = hexPath;
        RegisterHidNotification(window);
    }
    ~UpgradeSession() {
        if (!written_.empty()) std::remove(written_.c_str());
    }
    UpgradeSession(const UpgradeSession&) = delete;
    UpgradeSession& operator=(const UpgradeSession&) = delete;

    void Run() { RunUpgrade(rig.platform, window); }

    uint32_t NewSsAddress() const { return NewSsAddressOf(rig.options.layout); }
    uint32_t NewDsAddress() const { return NewDsAddressOf(rig.options.layout); }
    uint32_t RunningDsAddress() const {
        const RigLayout& l = rig.options.layout;
        return MatchingDsAddress(l.nvmType, l.nvmSize, l.ssAddress);
    }
    uint32_t BlockCount() const { return (rig.file.transferEnd - rig.file.dsLocation + 31) / 32; }

    // Requests the device received (all of them since it was made).
    std::vector<DeviceRequest> Requests() const { return rig.firmware->Requests(); }

    static bool IsLeave(const DeviceRequest& r) {
        return r.command == CMD_CONTROL && r.argument == CONTROL_LEAVE_UPDATE_MODE;
    }
    size_t LeaveCount() const {
        auto all = Requests();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), IsLeave));
    }
    bool LastRequestIsLeave() const {
        auto all = Requests();
        return !all.empty() && IsLeave(all.back());
    }

    // Processes the platform's queued broadcasts as the window thread would, then the posted messages.
    void ServeWindow() {
        for (const DeviceBroadcast& b : rig.platform.TakeBroadcasts()) OnDeviceChange(window, b);
        window.DispatchPosted();
        window.JoinWorkers();
    }

    // Runs the retry timer as the window would (a tick every 3000 ms of the device's clock) until it
    // stops; returns the number of ticks.
    int RunRetryTimer(int maxTicks = 8) {
        int ticks = 0;
        ServeWindow();
        while (window.timerRunning && ticks < maxTicks) {
            rig.platform.AdvanceClock(RETRY_TIMER_PERIOD_MS);
            ServeWindow();
            if (!window.timerRunning) break;
            OnTimer(window);
            window.JoinWorkers();
            ++ticks;
        }
        return ticks;
    }

    EmulatedRig rig;
    RecordingWindow window;

private:
    std::string written_;  // the HEX file this session wrote, removed with it
};

// Points the running SS's type-2 record at another DS location (the device keeps running what it booted):
// where the upgrade's checks see the running DS.
inline void SetRunningDsLocation(UpgradeSession& s, uint32_t location) {
    uint8_t field[4];
    for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(location >> (8 * i));
    s.rig.firmware->WriteMemory(s.rig.options.layout.ssAddress + s.rig.running.dsFieldOffset, field, sizeof field);
}

// Exchange number (1-based, counted by the device) of the nth request (0-based) matching pred.
inline unsigned FindExchange(const std::vector<DeviceRequest>& requests,
                             const std::function<bool(const DeviceRequest&)>& pred, size_t nth = 0) {
    for (const DeviceRequest& r : requests)
        if (pred(r) && nth-- == 0) return r.exchange;
    ADD_FAILURE() << "no such exchange";
    return 0;
}

}  // namespace kestrove
