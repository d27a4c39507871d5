// SPDX-License-Identifier: MIT
#include "emulator/in_place_reboot.h"

namespace kestrove {

// Passes the firmware's answers and power cuts on; a reboot only silences the device.
class InPlaceReboot::Channel final : public ReportChannel {
public:
    Channel(InPlaceReboot& owner, ReportChannel& inner) : owner_(owner), inner_(inner) {}
    void SendInputReport(const uint8_t* data, size_t length) override { inner_.SendInputReport(data, length); }
    void Reboot(uint32_t awayMs) override { owner_.StartReboot(awayMs); }
    void PowerCut() override { inner_.PowerCut(); }

private:
    InPlaceReboot& owner_;
    ReportChannel& inner_;
};

InPlaceReboot::InPlaceReboot(std::shared_ptr<Responder> firmware, EmulatedPlatform& platform)
    : firmware_(std::move(firmware)), platform_(platform) {}

void InPlaceReboot::OnOutputReport(const uint8_t* data, size_t length, ReportChannel& channel) {
    if (rebooting_ || !firmware_) return;
    // Lives on the stack for this call and holds only references, so the firmware must not keep
    // the channel after returning.
    Channel wrapped(*this, channel);
    firmware_->OnOutputReport(data, length, wrapped);
}

void InPlaceReboot::OnPowerUp() {
    rebooting_ = false;
    if (firmware_) firmware_->OnPowerUp();
}

void InPlaceReboot::StartReboot(uint32_t awayMs) {
    // Set before scheduling: if the power-up ran first, setting the flag afterwards would leave
    // the device silent.
    rebooting_ = true;
    // A weak pointer keeps a pending reboot from prolonging the device's life. The object must be
    // owned by a shared_ptr; otherwise lock() yields null and the power-up is skipped.
    std::weak_ptr<InPlaceReboot> self = weak_from_this();
    platform_.Schedule(awayMs, [self] {
        if (auto device = self.lock()) device->OnPowerUp();
    });
}

}  // namespace kestrove
