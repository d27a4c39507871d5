// SPDX-License-Identifier: MIT
// The emulated device as a Bluetooth HID peripheral over BR/EDR: the HID protocol on the control and
// interrupt channels. Output reports (DATA on the interrupt channel, SET_REPORT on the control channel)
// go to the device firmware; its answers leave as DATA|INPUT on the interrupt channel. A reboot or a
// power cut drops the link; the device comes back after its away time running what its memory boots.
//
// The class does no I/O and keeps no clock: the program feeds it what the channels carry and the time,
// asks when it next has work and whether it wants its link, and gives it a HidpLink to send on.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "emulator/responder.h"

namespace kestrove::btperipheral {

enum class Channel { Control, Interrupt };

// Where the device's messages go: the L2CAP channels in the program. False when the send failed.
class HidpLink {
public:
    virtual ~HidpLink() = default;
    virtual bool Send(Channel channel, const std::vector<uint8_t>& message) = 0;
};

// HIDP transaction headers: type in the high nibble, parameter in the low one.
constexpr uint8_t HIDP_HANDSHAKE = 0x00;
constexpr uint8_t HIDP_CONTROL = 0x10;
constexpr uint8_t HIDP_GET_REPORT = 0x40;
constexpr uint8_t HIDP_SET_REPORT = 0x50;
constexpr uint8_t HIDP_GET_PROTOCOL = 0x60;
constexpr uint8_t HIDP_SET_PROTOCOL = 0x70;
constexpr uint8_t HIDP_DATA = 0xA0;
constexpr uint8_t HIDP_REPORT_OTHER = 0x00;
constexpr uint8_t HIDP_REPORT_INPUT = 0x01;
constexpr uint8_t HIDP_REPORT_OUTPUT = 0x02;
constexpr uint8_t HIDP_REPORT_FEATURE = 0x03;
constexpr uint8_t HIDP_GET_REPORT_SIZE = 0x08;  // a buffer size follows the report id
constexpr uint8_t HIDP_SUCCESSFUL = 0x00;
constexpr uint8_t HIDP_ERR_INVALID_REPORT_ID = 0x02;
constexpr uint8_t HIDP_ERR_UNSUPPORTED_REQUEST = 0x03;
constexpr uint8_t HIDP_ERR_INVALID_PARAMETER = 0x04;
constexpr uint8_t HIDP_CONTROL_VIRTUAL_CABLE_UNPLUG = 0x05;

constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

struct HidpStats {
    unsigned powerUps = 0;
    unsigned links = 0;          // times both channels came up
    unsigned outputReports = 0;  // handed to the firmware
    unsigned answers = 0;        // input reports of the firmware sent
    unsigned refused = 0;        // requests answered with an error handshake
    unsigned lostAnswers = 0;    // answers with no link to carry them
};

struct HidpOptions {
    uint8_t commandInputId = 0xB1;  // the command collection's report ids
    uint8_t commandOutputId = 0xB2;
    size_t reportBytes = 42;         // their length with the id
    uint32_t leaveDelayMs = 100;     // on a reboot: from the last answer until the link drops
    uint32_t powerCutAwayMs = 2000;  // after a power cut: until the power comes back
};

class HidpDevice final : private ReportChannel {
public:
    using Logger = std::function<void(const std::string& line)>;

    HidpDevice(std::shared_ptr<Responder> firmware, HidpLink& link, const HidpOptions& options, Logger log = {});
    HidpDevice(const HidpDevice&) = delete;
    HidpDevice& operator=(const HidpDevice&) = delete;

    // Powers the firmware up: it boots from its memory.
    void PowerUp(uint64_t nowMs);
    // Both channels are up / the link is gone (either side dropped it).
    void LinkUp(uint64_t nowMs);
    void LinkDown(uint64_t nowMs);
    // The link drops before the answer being made leaves (it is lost), as a device that drops it at once.
    void DropLinkNow();
    // One message received on a channel.
    void HandleMessage(Channel channel, const uint8_t* data, size_t length, uint64_t nowMs);

    // When RunDue next has work; NEVER when nothing is scheduled.
    uint64_t NextDue() const;
    // Carries a reboot forward: drops the link when due, powers up when the away time is over.
    void RunDue(uint64_t nowMs);

    // Powered and not on its way down: it takes a link (and, as a device that reconnects, makes one).
    bool Running() const { return powered_ && leaveAt_ == NEVER; }
    // The link is to be dropped now (a reboot or a power cut): the program closes the channels and
    // calls LinkDown.
    bool LinkMustDrop() const { return dropLink_; }
    bool Linked() const { return linked_; }
    // Whether the host unplugged the virtual cable: the device forgets it and does not reconnect.
    bool Unplugged() const { return unplugged_; }
    HidpStats Stats() const { return stats_; }
    // Called after each power-up of the firmware (for the program's log of what it booted).
    void SetPowerUpHook(std::function<void()> hook) { powerUpHook_ = std::move(hook); }

private:
    // ReportChannel: what the firmware does while it handles an output report.
    void SendInputReport(const uint8_t* data, size_t length) override;
    void Reboot(uint32_t awayMs) override;
    void PowerCut() override;

    void HandleControl(const uint8_t* data, size_t length);
    void HandleInterrupt(const uint8_t* data, size_t length);
    void ToFirmware(const uint8_t* report, size_t length);
    void GetReport(const uint8_t* data, size_t length);
    void Handshake(uint8_t result);
    void Log(const std::string& line) const;

    std::shared_ptr<Responder> firmware_;
    HidpLink& link_;
    const HidpOptions options_;
    Logger log_;
    std::function<void()> powerUpHook_;

    HidpStats stats_;
    uint64_t now_ = 0;
    bool powered_ = false;
    bool linked_ = false;
    bool dropLink_ = false;
    bool unplugged_ = false;
    uint64_t leaveAt_ = NEVER;   // a reboot: when the link drops
    uint64_t returnAt_ = NEVER;  // when the device powers up again
    uint32_t awayMs_ = 0;
    std::vector<uint8_t> lastInput_;  // what GET_REPORT of the input report returns
    uint8_t protocol_ = 1;            // report protocol
};

}  // namespace kestrove::btperipheral
