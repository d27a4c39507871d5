// SPDX-License-Identifier: MIT
#include "tools/kestrove-uhid/uhid_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/kestrove-uhid/uhid_report_descriptor.h"

namespace kestrove::uhid {

namespace {

// Turns kernel events and the passing of time into the uhid events a device sends. HandleEvent
// acts at once on what the kernel sent and hands output reports to the firmware, which calls back
// through SendInputReport, Reboot and PowerCut to queue an answer, set a leaving time or remove
// the device. RunDue later does what has fallen due, and NextDue tells the caller when that is.
// Create, HandleEvent and RunDue set now_, and the other methods work with that time, so the
// caller's clock must not run backwards.
void CopyText(uint8_t* to, size_t size, const std::string& text) {
    const size_t n = std::min(size - 1, text.size());  // always zero-terminated
    // Writes no terminator itself: the callers' fields lie in a zeroed Event. A 200-byte name in
    // the 128-byte field is cut to 127 bytes, which leaves the last zero standing.
    std::memcpy(to, text.data(), n);
}

const char* EventName(uint32_t type) {
    switch (type) {
        case EVENT_START: return "START";
        case EVENT_STOP: return "STOP";
        case EVENT_OPEN: return "OPEN";
        case EVENT_CLOSE: return "CLOSE";
        case EVENT_OUTPUT: return "OUTPUT";
        case EVENT_GET_REPORT: return "GET_REPORT";
        case EVENT_SET_REPORT: return "SET_REPORT";
        default: return "unknown";
    }
}

}  // namespace

UhidDevice::UhidDevice(const DeviceOptions& options, std::shared_ptr<Responder> firmware, EventWriter& writer,
                       Logger log)
    : options_(options),
      firmware_(std::move(firmware)),
      writer_(writer),
      log_(std::move(log)),
      descriptor_(BuildReportDescriptor(options.usagePage, options.usage, options.collections)) {}

void UhidDevice::Log(const std::string& line) const {
    if (log_) log_(line);
}

void UhidDevice::LogSession(const std::string& what) const {
    char line[200];
    std::snprintf(line, sizeof line, "%s; while open: %u requests, %u key reports in %llu ms", what.c_str(),
                  sessionRequests_, sessionKeys_, static_cast<unsigned long long>(now_ - sessionStart_));
    Log(line);
}

bool UhidDevice::Create(uint64_t nowMs) {
    now_ = nowMs;
    // A second call on a present device returns true without powering the firmware up again; after
    // a power cut present is false, so the answer stays false.
    if (poweredOff_ || stats_.present) return stats_.present;
    if (!SendCreate()) return false;
    if (firmware_) firmware_->OnPowerUp();
    if (powerUpHook_) powerUpHook_();
    return true;
}

bool UhidDevice::SendCreate() {
    Event event{};
    event.type = EVENT_CREATE2;
    Create2& c = event.u.create2;
    CopyText(c.name, sizeof c.name, options_.name);
    CopyText(c.phys, sizeof c.phys, "kestrove-uhid");
    CopyText(c.uniq, sizeof c.uniq, options_.uniq);
    c.descriptorSize = static_cast<uint16_t>(descriptor_.size());
    c.bus = options_.bus;
    c.vendor = options_.vendorId;
    c.product = options_.productId;
    c.version = options_.hidVersion;
    c.country = 0;
    std::memcpy(c.descriptor, descriptor_.data(), descriptor_.size());
    if (!writer_.WriteEvent(event)) {
        ++stats_.failedWrites;
        Log("the kernel refused to create the device");
        return false;
    }
    ++stats_.creates;
    stats_.present = true;
    char line[128];
    std::snprintf(line, sizeof line, "created: bus 0x%04x, vendor 0x%04x, product 0x%04x, %zu descriptor bytes",
                  options_.bus, options_.vendorId, options_.productId, descriptor_.size());
    Log(line);
    return true;
}

void UhidDevice::SendDestroy() {
    if (!stats_.present) return;
    Event event{};
    event.type = EVENT_DESTROY;
    if (!writer_.WriteEvent(event)) ++stats_.failedWrites;
    ++stats_.destroys;
    stats_.present = stats_.started = stats_.open = false;
    // Answers of the old device must not leave on the one a reboot creates. leaveAt_ and returnAt_
    // stay, because Leave sets returnAt_ just before it calls this.
    answers_.clear();
    nextKeyAt_ = NEVER;
    keyPressed_ = false;
}

void UhidDevice::Destroy() {
    SendDestroy();
    // Cancels a reboot under way; otherwise ComeBack would create the device again.
    leaveAt_ = returnAt_ = NEVER;
}

bool UhidDevice::SendInput(const uint8_t* data, size_t length) {
    Event event{};
    event.type = EVENT_INPUT2;
    length = std::min(length, MAX_DATA_SIZE);
    event.u.input2.size = static_cast<uint16_t>(length);
    std::memcpy(event.u.input2.data, data, length);
    if (writer_.WriteEvent(event)) return true;
    ++stats_.failedWrites;
    return false;
}

void UhidDevice::SendKeyReport() {
    uint8_t report[KEYBOARD_INPUT_REPORT_BYTES] = {KEYBOARD_REPORT_ID};
    // Each call sends half a keystroke, press and release in turn: with keyIntervalMs at 500 the
    // key goes down once a second.
    keyPressed_ = !keyPressed_;
    if (keyPressed_) report[3] = TYPED_KEY_CODE;
    if (!SendInput(report, sizeof report)) return;
    ++stats_.keyReports;
    if (stats_.open) {
        ++stats_.keyReportsWhileOpen;
        ++sessionKeys_;
    }
}

void UhidDevice::ReplyError(uint32_t type, uint32_t id) {
    Event event{};
    event.type = type;
    if (type == EVENT_GET_REPORT_REPLY) {
        event.u.getReportReply.id = id;
        event.u.getReportReply.error = EIO;
    } else {
        event.u.setReportReply.id = id;
        event.u.setReportReply.error = EIO;
    }
    ++stats_.refusedRequests;
    if (!writer_.WriteEvent(event)) ++stats_.failedWrites;
}

void UhidDevice::HandleEvent(const Event& event, uint64_t nowMs) {
    now_ = nowMs;
    switch (event.type) {
        case EVENT_START:
            stats_.started = true;
            // A START during a silent reboot only sets the flag; ComeBack begins the typing.
            if (!silent_) StartTyping();
            Log("started");
            break;
        case EVENT_STOP:
            stats_.started = false;
            nextKeyAt_ = NEVER;
            Log("stopped");
            break;
        case EVENT_OPEN:
            stats_.open = true;
            sessionRequests_ = sessionKeys_ = 0;
            sessionStart_ = nowMs;
            Log("opened");
            break;
        case EVENT_CLOSE:
            // SendDestroy has already cleared open, so a CLOSE that arrives after a reboot's
            // DESTROY logs no second summary.
            if (stats_.open) LogSession("closed");
            stats_.open = false;
            break;
        case EVENT_OUTPUT: {
            if (!stats_.present || poweredOff_) break;
            const Output& output = event.u.output;
            if (output.reportType != REPORT_TYPE_OUTPUT) break;
            const size_t size = std::min<size_t>(output.size, MAX_DATA_SIZE);
            ++stats_.outputReports;
            ++sessionRequests_;
            // The firmware may call back into this object before it returns, and PowerCut then
            // removes the device on the spot.
            if (firmware_ && !silent_) firmware_->OnOutputReport(output.data, size, *this);
            break;
        }
        // Feature reports and reads of reports over the control channel: the device has none.
        case EVENT_GET_REPORT: ReplyError(EVENT_GET_REPORT_REPLY, event.u.getReport.id); break;
        case EVENT_SET_REPORT: ReplyError(EVENT_SET_REPORT_REPLY, event.u.setReport.id); break;
        default: {
            char line[64];
            std::snprintf(line, sizeof line, "ignored event %u (%s)", event.type, EventName(event.type));
            Log(line);
            break;
        }
    }
}

void UhidDevice::StartTyping() {
    nextKeyAt_ = NEVER;
    if (options_.collections == CollectionOrder::CommandOnly) return;  // no keyboard to type on
    if (options_.keysPerSecond > 0) {
        typingSince_ = now_;
        keysTyped_ = 0;
        nextKeyAt_ = now_ + 1000 / options_.keysPerSecond;
    } else if (options_.keyIntervalMs > 0) {
        nextKeyAt_ = now_ + options_.keyIntervalMs;
    }
}

void UhidDevice::TypeDueKeys() {
    if (options_.keysPerSecond == 0) {
        SendKeyReport();
        // A late loop skips the keys it missed rather than sending them in a burst.
        nextKeyAt_ = std::max(nextKeyAt_ + options_.keyIntervalMs, now_ + 1);
        return;
    }
    // Keys owed by now at the rate, a few at a time: a real link never delivers half the kernel's queue
    // at once. A loop that fell behind by seconds forgets what it owes and starts counting anew.
    constexpr uint64_t LARGEST_BURST = 16;
    constexpr uint64_t LARGEST_DEBT = 5000;
    // At 300 keys a second, 50 ms after typing began, 15 are owed; with 10 typed the debt is 5.
    const uint64_t owed = (now_ - typingSince_) * options_.keysPerSecond / 1000;
    uint64_t debt = owed > keysTyped_ ? owed - keysTyped_ : 0;
    if (debt > LARGEST_DEBT) {
        typingSince_ = now_;
        keysTyped_ = 0;
        debt = 0;
    }
    const uint64_t burst = std::min(debt, LARGEST_BURST);
    // Counted before sending, so a key report the kernel refuses is not tried again.
    keysTyped_ += burst;
    for (uint64_t i = 0; i < burst && stats_.present; ++i) SendKeyReport();
    // Rounded up to the first millisecond that owes one more key: with 10 typed at 300 a second it
    // is 37, as 36 ms owe 10 and 37 ms owe 11.
    nextKeyAt_ = typingSince_ + ((keysTyped_ + 1) * 1000 + options_.keysPerSecond - 1) / options_.keysPerSecond;
    // With debt left over that time is already past; one millisecond of distance splits a debt of
    // 40 into bursts of 16.
    nextKeyAt_ = std::max(nextKeyAt_, now_ + 1);
}

void UhidDevice::SendInputReport(const uint8_t* data, size_t length) {
    if (!stats_.present || poweredOff_ || data == nullptr) return;
    // The bytes are copied, since data need only last for the call. The latency is the same for
    // each answer, so the queue stays sorted by due time, and NextDue and RunDue need look only at
    // the front.
    answers_.push_back({now_ + options_.latencyMs, std::vector<uint8_t>(data, data + length)});
}

void UhidDevice::Reboot(uint32_t awayMs) {
    if (poweredOff_) return;
    // The answers already queued still leave; the link drops a little after the last of them.
    const uint64_t lastAnswer = answers_.empty() ? now_ : answers_.back().due;
    // Only sets the time; RunDue calls Leave. With the last answer due at 1050 and leaveDelayMs at
    // 100, the device leaves at 1150.
    leaveAt_ = lastAnswer + options_.leaveDelayMs;
    awayMs_ = awayMs;
}

void UhidDevice::PowerCut() {
    Log("power cut: the device is gone");
    SendDestroy();
    leaveAt_ = returnAt_ = NEVER;
    poweredOff_ = true;
}

uint64_t UhidDevice::NextDue() const {
    uint64_t due = std::min({nextKeyAt_, leaveAt_, returnAt_});
    if (!answers_.empty()) due = std::min(due, answers_.front().due);
    return due;
}

void UhidDevice::RunDue(uint64_t nowMs) {
    now_ = nowMs;
    // Answers go first: in a late call Leave may be due as well, and it would throw the queue
    // away.
    while (!answers_.empty() && answers_.front().due <= nowMs) {
        PendingReport answer = std::move(answers_.front());
        answers_.pop_front();
        if (SendInput(answer.data.data(), answer.data.size())) ++stats_.answers;
    }
    if (nextKeyAt_ <= nowMs) TypeDueKeys();
    if (leaveAt_ <= nowMs) Leave();
    if (returnAt_ <= nowMs) ComeBack();
}

void UhidDevice::Leave() {
    char line[96];
    if (options_.rebootInPlace)
        std::snprintf(line, sizeof line, "reboot: leaving for %u ms, staying on the node", awayMs_);
    else
        std::snprintf(line, sizeof line, "reboot: leaving for %u ms", awayMs_);
    // Logged before SendDestroy, which clears open.
    if (stats_.open)
        LogSession(line);
    else
        Log(line);
    leaveAt_ = NEVER;
    returnAt_ = now_ + awayMs_;
    if (!options_.rebootInPlace) {
        SendDestroy();
        return;
    }
    // The link stays, the device is silent: nothing queued leaves, no key is typed.
    silent_ = true;
    answers_.clear();
    nextKeyAt_ = NEVER;
    keyPressed_ = false;
}

void UhidDevice::ComeBack() {
    returnAt_ = NEVER;
    Log("reboot: back");
    // Leave set silent_ only when it kept the device. Otherwise Create announces it again and
    // powers the firmware up itself; a refusal is not retried, as returnAt_ is already NEVER.
    if (!silent_) {
        if (!Create(now_)) Log("reboot: the device could not come back");
        return;
    }
    silent_ = false;
    if (stats_.open) {
        sessionRequests_ = sessionKeys_ = 0;
        sessionStart_ = now_;
    }
    if (firmware_) firmware_->OnPowerUp();
    if (powerUpHook_) powerUpHook_();
    // The kernel saw no removal and sends no new START, so typing resumes here.
    if (stats_.started) StartTyping();
}

}  // namespace kestrove::uhid
