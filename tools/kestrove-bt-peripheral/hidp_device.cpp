// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/hidp_device.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kestrove::btperipheral {

namespace {

// A HIDP message: the header, then the report.
std::vector<uint8_t> Framed(uint8_t header, const uint8_t* report, size_t length) {
    std::vector<uint8_t> message(length + 1);
    message[0] = header;
    // An empty report may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length > 0) std::memcpy(message.data() + 1, report, length);
    return message;
}

}  // namespace

HidpDevice::HidpDevice(std::shared_ptr<Responder> firmware, HidpLink& link, const HidpOptions& options, Logger log)
    : firmware_(std::move(firmware)), link_(link), options_(options), log_(std::move(log)) {
    // Gives GET_REPORT something to return before the firmware's first answer: with the default
    // options, 42 bytes, 0xB1 and then zeros. reportBytes must be at least 1, as the id takes the
    // first byte.
    lastInput_.assign(options_.reportBytes, 0);
    lastInput_[0] = options_.commandInputId;
}

void HidpDevice::Log(const std::string& line) const {
    if (log_) log_(line);
}

void HidpDevice::PowerUp(uint64_t nowMs) {
    now_ = nowMs;
    powered_ = true;
    dropLink_ = false;
    leaveAt_ = returnAt_ = NEVER;
    protocol_ = 1;
    ++stats_.powerUps;
    if (firmware_) firmware_->OnPowerUp();
    // Runs after the firmware's OnPowerUp, so the hook sees the state after booting.
    if (powerUpHook_) powerUpHook_();
}

void HidpDevice::LinkUp(uint64_t nowMs) {
    now_ = nowMs;
    linked_ = true;
    unplugged_ = false;
    ++stats_.links;
    Log("link up");
}

// Also acknowledges a requested drop by clearing dropLink_. Calling it with no link up is harmless
// and logs nothing.
void HidpDevice::LinkDown(uint64_t nowMs) {
    now_ = nowMs;
    if (linked_) Log("link down");
    linked_ = false;
    dropLink_ = false;
}

void HidpDevice::DropLinkNow() {
    if (!linked_) return;
    Log("the link drops before the answer leaves");
    // Only a request: linked_ stays true until the program calls LinkDown, but SendInputReport
    // already counts answers as lost.
    dropLink_ = true;
}

void HidpDevice::HandleMessage(Channel channel, const uint8_t* data, size_t length, uint64_t nowMs) {
    // Stored before dispatch because the firmware may call Reboot or PowerCut while handling this
    // message, and both compute their deadlines from now_.
    now_ = nowMs;
    if (!powered_ || length == 0) return;
    if (channel == Channel::Control)
        HandleControl(data, length);
    else
        HandleInterrupt(data, length);
}

void HidpDevice::HandleInterrupt(const uint8_t* data, size_t length) {
    // Only DATA travels on the interrupt channel; the host's output reports are DATA|OUTPUT.
    if (data[0] == (HIDP_DATA | HIDP_REPORT_OUTPUT)) ToFirmware(data + 1, length - 1);
}

void HidpDevice::HandleControl(const uint8_t* data, size_t length) {
    // For example, 0x52 splits into type 0x50 (SET_REPORT) and parameter 0x02 (output).
    const uint8_t type = data[0] & 0xF0;
    const uint8_t parameter = data[0] & 0x0F;
    switch (type) {
        case HIDP_CONTROL:
            if (parameter == HIDP_CONTROL_VIRTUAL_CABLE_UNPLUG) {
                Log("virtual cable unplugged");
                unplugged_ = true;
                dropLink_ = true;
            }
            return;  // suspend and exit suspend need no answer
        case HIDP_SET_REPORT:
            if (parameter == HIDP_REPORT_OUTPUT && length > 1 && data[1] == options_.commandOutputId) {
                // The handshake goes out before the firmware runs, so the host has its
                // acknowledgement sent ahead of any input report the firmware answers with.
                Handshake(HIDP_SUCCESSFUL);
                ToFirmware(data + 1, length - 1);
                return;
            }
            ++stats_.refused;
            Handshake(parameter == HIDP_REPORT_OUTPUT ? HIDP_ERR_INVALID_REPORT_ID : HIDP_ERR_INVALID_PARAMETER);
            return;
        case HIDP_GET_REPORT: GetReport(data, length); return;
        case HIDP_GET_PROTOCOL:
            link_.Send(Channel::Control, {uint8_t(HIDP_DATA | HIDP_REPORT_OTHER), protocol_});
            return;
        case HIDP_SET_PROTOCOL:
            protocol_ = parameter & 0x01;
            Handshake(HIDP_SUCCESSFUL);
            return;
        case HIDP_DATA:
            // DATA on the control channel is deprecated; an output report there still counts.
            if (parameter == HIDP_REPORT_OUTPUT) ToFirmware(data + 1, length - 1);
            return;
        default: ++stats_.refused; Handshake(HIDP_ERR_UNSUPPORTED_REQUEST);
    }
}

void HidpDevice::GetReport(const uint8_t* data, size_t length) {
    // Two bits are enough for the type; the mask also strips the size flag, 0x08, tested further
    // down.
    const uint8_t reportType = data[0] & 0x03;
    if (length < 2) {
        ++stats_.refused;
        Handshake(HIDP_ERR_INVALID_PARAMETER);
        return;
    }
    if (reportType != HIDP_REPORT_INPUT || data[1] != options_.commandInputId) {
        ++stats_.refused;
        Handshake(HIDP_ERR_INVALID_REPORT_ID);
        return;
    }
    // The command input report as last sent, cut to the buffer size when the host gave one.
    size_t bytes = lastInput_.size();
    // The size is little-endian after the report id: 49 B1 10 00 gives a limit of 16, so 16 of 42
    // bytes follow the header. Without a complete size field the whole report is sent.
    if ((data[0] & HIDP_GET_REPORT_SIZE) && length >= 4) {
        const size_t limit = size_t(data[2]) | size_t(data[3]) << 8;
        if (limit < bytes) bytes = limit;
    }
    link_.Send(Channel::Control, Framed(HIDP_DATA | HIDP_REPORT_INPUT, lastInput_.data(), bytes));
}

void HidpDevice::Handshake(uint8_t result) { link_.Send(Channel::Control, {uint8_t(HIDP_HANDSHAKE | result)}); }

void HidpDevice::ToFirmware(const uint8_t* report, size_t length) {
    if (length == 0 || report[0] != options_.commandOutputId) return;  // the keyboard's LEDs and the like
    ++stats_.outputReports;
    // Passes this object as the report channel, so SendInputReport, Reboot and PowerCut can be
    // called back before OnOutputReport returns.
    if (firmware_) firmware_->OnOutputReport(report, length, *this);
}

void HidpDevice::SendInputReport(const uint8_t* data, size_t length) {
    if (length == 0) return;
    // Remembered before the link check, so an answer lost with the link can still be fetched by
    // GET_REPORT.
    if (data[0] == options_.commandInputId) lastInput_.assign(data, data + length);
    if (!linked_ || dropLink_) {
        ++stats_.lostAnswers;
        return;
    }
    if (link_.Send(Channel::Interrupt, Framed(HIDP_DATA | HIDP_REPORT_INPUT, data, length)))
        ++stats_.answers;
    else
        ++stats_.lostAnswers;
}

void HidpDevice::Reboot(uint32_t awayMs) {
    awayMs_ = awayMs;
    // Only schedules the departure. Running() turns false at once, but the device stays powered
    // and handles messages until RunDue reaches this time. At now_ 5000 with the default delay,
    // that is 5100.
    leaveAt_ = now_ + options_.leaveDelayMs;
    char line[128];
    std::snprintf(line, sizeof line, "reboot after request %u: the link drops in %u ms, away for %u ms",
                  stats_.outputReports, options_.leaveDelayMs, awayMs);
    Log(line);
}

void HidpDevice::PowerCut() {
    Log("power cut at request " + std::to_string(stats_.outputReports) + ": the link drops now");
    powered_ = false;
    dropLink_ = linked_;
    // Cancels a reboot still pending; otherwise RunDue would later take the device down a second
    // time.
    leaveAt_ = NEVER;
    returnAt_ = now_ + options_.powerCutAwayMs;
}

// NEVER is the largest uint64_t, so the plain minimum works with either, both or neither time set.
uint64_t HidpDevice::NextDue() const { return leaveAt_ < returnAt_ ? leaveAt_ : returnAt_; }

void HidpDevice::RunDue(uint64_t nowMs) {
    now_ = nowMs;
    if (leaveAt_ != NEVER && nowMs >= leaveAt_) {
        leaveAt_ = NEVER;
        powered_ = false;
        dropLink_ = linked_;
        // Counted from the actual call, not the planned time: if the drop was due at 5100 but runs
        // at 5120, an away time of 3000 ends at 8120.
        returnAt_ = nowMs + awayMs_;
    }
    if (returnAt_ != NEVER && nowMs >= returnAt_) {
        returnAt_ = NEVER;
        PowerUp(nowMs);
    }
}

}  // namespace kestrove::btperipheral
