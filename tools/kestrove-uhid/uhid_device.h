// SPDX-License-Identifier: MIT
// The emulated device as the kernel sees it through /dev/uhid: created with our report descriptor,
// every output report handed to the device firmware (a Responder), its answers sent back as input
// reports, a key typed now and then, and on a firmware reboot the device destroyed and created again.
//
// The class does no I/O and keeps no clock of its own: the program feeds it the events it reads and the
// time, asks when it next has work, and gives it an EventWriter for what it sends. So the tests run it
// without a kernel and without waiting.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "emulator/responder.h"
#include "tools/kestrove-uhid/uhid_abi.h"
#include "tools/kestrove-uhid/uhid_report_descriptor.h"

namespace kestrove::uhid {

// Where the device's events go: /dev/uhid in the program. False when the kernel refused the event.
class EventWriter {
public:
    virtual ~EventWriter() = default;
    virtual bool WriteEvent(const Event& event) = 0;
};

struct DeviceOptions {
    uint16_t vendorId = 0x0A5C;
    uint16_t productId = 0x4502;
    uint16_t usagePage = 0x0001;  // of the command collection
    uint16_t usage = 0x0003;
    CollectionOrder collections = CollectionOrder::KeyboardThenCommand;  // CommandOnly types no keys
    uint16_t bus = BUS_BLUETOOTH_ID;
    uint32_t hidVersion = 0x0100;
    std::string name = "Kestrove Remote";
    std::string uniq;             // the Bluetooth address as text, as the Bluetooth stack fills it in
    uint32_t keyIntervalMs = 0;   // a key report every so often while the device runs; 0: never
    uint32_t keysPerSecond = 0;   // instead: this many key reports a second, a late loop catching up
    bool rebootInPlace = false;   // a reboot keeps the device (no removal, no arrival): it only goes silent
    uint32_t latencyMs = 0;       // each answer leaves this long after its request
    uint32_t leaveDelayMs = 100;  // on a reboot: from the last answer until the device goes away
};

struct DeviceStats {
    unsigned creates = 0;
    unsigned destroys = 0;
    unsigned outputReports = 0;  // handed to the firmware
    unsigned answers = 0;        // input reports of the firmware sent
    unsigned keyReports = 0;
    unsigned keyReportsWhileOpen = 0;  // sent while a host program had the device open
    unsigned refusedRequests = 0;      // GET_REPORT and SET_REPORT, answered with an error
    unsigned failedWrites = 0;
    bool present = false;  // created and not destroyed
    bool started = false;  // the kernel's HID driver runs on it
    bool open = false;     // a host program has it open
};

constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
// The key the device types: F24, which desktops leave alone; a press, then a release.
constexpr uint8_t TYPED_KEY_CODE = 0x73;

class UhidDevice final : private ReportChannel {
public:
    using Logger = std::function<void(const std::string& line)>;

    UhidDevice(const DeviceOptions& options, std::shared_ptr<Responder> firmware, EventWriter& writer, Logger log = {});
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Announces the device (CREATE2), then powers the firmware up. False when the kernel refused it.
    bool Create(uint64_t nowMs);
    // Takes the device away (DESTROY) for good: nothing scheduled is done any more.
    void Destroy();

    // One event read from /dev/uhid.
    void HandleEvent(const Event& event, uint64_t nowMs);
    // When RunDue next has work; NEVER when nothing is scheduled.
    uint64_t NextDue() const;
    // Sends the answers and key reports that are due, and carries a reboot forward.
    void RunDue(uint64_t nowMs);

    DeviceStats Stats() const { return stats_; }
    // The power went (a fault of the firmware): the device is gone for good.
    bool PoweredOff() const { return poweredOff_; }
    // Away for a reboot, or waiting to leave for one.
    bool Rebooting() const { return leaveAt_ != NEVER || returnAt_ != NEVER; }
    // Rebooting in place: present, but answering nothing.
    bool Silent() const { return silent_; }

    // Called after each power-up of the firmware (for the program's log of what it booted).
    void SetPowerUpHook(std::function<void()> hook) { powerUpHook_ = std::move(hook); }

    const std::vector<uint8_t>& ReportDescriptor() const { return descriptor_; }

private:
    struct PendingReport {
        uint64_t due;
        std::vector<uint8_t> data;
    };

    // ReportChannel: what the firmware does while it handles an output report.
    void SendInputReport(const uint8_t* data, size_t length) override;
    void Reboot(uint32_t awayMs) override;
    void PowerCut() override;

    bool SendCreate();
    void SendDestroy();
    bool SendInput(const uint8_t* data, size_t length);
    void SendKeyReport();
    void StartTyping();
    void TypeDueKeys();
    void Leave();
    void ComeBack();
    void ReplyError(uint32_t type, uint32_t id);
    void Log(const std::string& line) const;
    void LogSession(const std::string& what) const;

    const DeviceOptions options_;
    std::shared_ptr<Responder> firmware_;
    EventWriter& writer_;
    Logger log_;
    std::function<void()> powerUpHook_;
    std::vector<uint8_t> descriptor_;

    DeviceStats stats_;
    uint64_t now_ = 0;
    std::deque<PendingReport> answers_;
    uint64_t nextKeyAt_ = NEVER;
    bool keyPressed_ = false;
    uint64_t typingSince_ = 0;  // with keysPerSecond: when the count of keys typed began
    uint64_t keysTyped_ = 0;
    uint64_t leaveAt_ = NEVER;
    uint64_t returnAt_ = NEVER;
    uint32_t awayMs_ = 0;
    bool poweredOff_ = false;
    bool silent_ = false;           // rebooting in place: requests are taken and never answered
    unsigned sessionRequests_ = 0;  // since the device was last opened
    unsigned sessionKeys_ = 0;
    uint64_t sessionStart_ = 0;
};

}  // namespace kestrove::uhid
