// SPDX-License-Identifier: MIT
// One interleaving at the end of an upgrade, made exact for a window test: the rebooted device comes back
// and its arrival's information query runs to its end before the upgrade's end starts the retry timer.
// The window's SetTimer, SetVersionTexts and AddLogLine overrides call in here. Header-only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "emulator/emulated_platform.h"
#include "shell/worker_state.h"

namespace kestrove {

class ReturnBeforeTimer {
public:
    ReturnBeforeTimer(EmulatedPlatform& platform, uint64_t awayMs) : platform_(platform), awayMs_(awayMs) {}

    // From SetTimer, on the calling worker's thread, before the timer starts. After a completed upgrade
    // (once): moves the virtual clock past the device's reboot and waits until the arrival's query has
    // shown the versions and logged its block. The window thread serves that query meanwhile.
    void BeforeTimer(const WorkerState& state) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (done_ || state.UpgradeJustCompleted.load() != 1) return;
            done_ = true;
        }
        platform_.AdvanceClock(awayMs_);
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return blockLogged_; });
    }
    // From SetVersionTexts.
    void OnVersions(const std::string& current) {
        std::lock_guard<std::mutex> guard(lock_);
        if (done_ && !current.empty()) versionsShown_ = true;
    }
    // From AddLogLine: the block's last line after the versions were shown.
    void OnLine(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!versionsShown_ || line != "======================================") return;
        blockLogged_ = true;
        changed_.notify_all();
    }
    // The interleaving took place: the query showed the versions before the timer started.
    bool Happened() {
        std::lock_guard<std::mutex> guard(lock_);
        return blockLogged_;
    }

private:
    EmulatedPlatform& platform_;
    const uint64_t awayMs_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    bool versionsShown_ = false;
    bool blockLogged_ = false;
};

}  // namespace kestrove
