// SPDX-License-Identifier: MIT
// A device that keeps its interfaces across a reboot, as some Bluetooth stacks keep a device's node
// while it is away: no removal, no arrival. While it reboots it takes requests and answers none; then its
// firmware powers up (booting what its memory holds) and answers again.
#pragma once

#include <atomic>
#include <memory>

#include "emulator/emulated_platform.h"
#include "emulator/responder.h"

namespace kestrove {

class InPlaceReboot final : public Responder, public std::enable_shared_from_this<InPlaceReboot> {
public:
    // platform runs the reboot time on its clock and must outlive the device.
    InPlaceReboot(std::shared_ptr<Responder> firmware, EmulatedPlatform& platform);

    void OnOutputReport(const uint8_t* data, size_t length, ReportChannel& channel) override;
    void OnPowerUp() override;

    bool Rebooting() const { return rebooting_; }

private:
    class Channel;
    void StartReboot(uint32_t awayMs);

    std::shared_ptr<Responder> firmware_;
    EmulatedPlatform& platform_;
    std::atomic<bool> rebooting_{false};
};

}  // namespace kestrove
