// SPDX-License-Identifier: MIT
// The emulated device's firmware: its identity, its memory, the command protocol as the device answers
// it, reset and boot, and faults injected on demand. Plugs into the emulated platform as its Responder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/boot_check.h"
#include "emulator/firmware_layout.h"
#include "emulator/responder.h"

namespace kestrove {

// What the device says about itself. version and build are those of the firmware it booted; every
// field can be set by a test.
struct DeviceIdentity {
    std::string name = "Kestrove Remote";
    uint16_t version = 0;
    std::string build;  // up to 8 characters
    std::array<uint8_t, 6> bdAddress = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    uint8_t battery = 0xC8;  // about 78 %
    uint8_t sizeClass = 2;   // as sent; 1, 2, 3 name 0x8000, 0x10000, 0x80000 bytes
    uint16_t deviceId = 0;
};

enum class FaultKind {
    PowerCutBefore,       // the power goes as the request arrives: nothing done, no answer
    PowerCutAfterWork,    // carried out, then the power goes before the answer leaves
    PowerCutAfterAnswer,  // carried out and answered, then the power goes
    LoseRequest,          // the request never arrives: no effect, no answer
    LoseAnswer,           // carried out, the answer is lost
    CorruptAnswer,        // carried out; answer byte `index` is XORed with `value`
    SetAnswerByte,        // carried out; answer byte `index` is replaced by `value`
    DelayAnswer,          // carried out; the answer leaves only when the next request arrives
    TornWrite,            // a block write programs only its first `bytes` bytes, then the power goes
};

struct Fault {
    FaultKind kind = FaultKind::LoseAnswer;
    unsigned exchange = 1;  // 1 = the next request the device receives
    size_t index = 0;
    uint8_t value = 0;
    unsigned bytes = 0;

    static Fault PowerCutBefore(unsigned k) { return {FaultKind::PowerCutBefore, k}; }
    static Fault PowerCutAfterWork(unsigned k) { return {FaultKind::PowerCutAfterWork, k}; }
    static Fault PowerCutAfterAnswer(unsigned k) { return {FaultKind::PowerCutAfterAnswer, k}; }
    static Fault LoseRequest(unsigned k) { return {FaultKind::LoseRequest, k}; }
    static Fault LoseAnswer(unsigned k) { return {FaultKind::LoseAnswer, k}; }
    // Default: a wrong checksum (byte 38 of a block read answer).
    static Fault CorruptAnswer(unsigned k, size_t index = 38, uint8_t mask = 0x01) {
        return {FaultKind::CorruptAnswer, k, index, mask};
    }
    // Default: a wrong acknowledge (byte 2 = 0x00).
    static Fault SetAnswerByte(unsigned k, size_t index = 2, uint8_t value = 0x00) {
        return {FaultKind::SetAnswerByte, k, index, value};
    }
    static Fault DelayAnswer(unsigned k) { return {FaultKind::DelayAnswer, k}; }
    static Fault TornWrite(unsigned k, unsigned bytes) { return {FaultKind::TornWrite, k, 0, 0, bytes}; }
};

// One request as the device received it.
struct DeviceRequest {
    unsigned exchange = 0;  // 1 = the first request since the device was made
    uint8_t command = 0;
    uint8_t argument = 0;   // control sub-code or erase area
    uint32_t address = 0;   // block reads and writes
    uint8_t count = 0;      // block reads and writes
    bool answered = false;  // an answer was sent (or held back by DelayAnswer)
};

constexpr uint32_t DEFAULT_REBOOT_AWAY_MS = 2000;

class DeviceFirmware : public Responder {
public:
    // nvmSize 0x8000, 0x10000 or 0x80000; the memory starts blank (0xFF for flash, 0x00 otherwise) and
    // the size class follows the size.
    DeviceFirmware(int nvmType, uint32_t nvmSize);

    void OnOutputReport(const uint8_t* data, size_t length, ReportChannel& channel) override;
    // Boots from memory: version and build come from the firmware found, the fast update mode ends.
    void OnPowerUp() override;

    // Identity.
    DeviceIdentity Identity() const;
    void SetIdentity(const DeviceIdentity& identity);
    void SetName(const std::string& name);
    // Reported until the next power-up reads the booted firmware's own.
    void SetVersion(uint16_t version, const std::string& build);
    void SetBluetoothAddress(const std::array<uint8_t, 6>& address);
    void SetBattery(uint8_t battery);
    void SetSizeClass(uint8_t sizeClass);
    void SetDeviceId(uint16_t id);

    int NvmType() const { return nvmType_; }
    uint32_t NvmSize() const { return static_cast<uint32_t>(memory_.size()); }

    // Memory, as the test sees it: no flash rules, addresses wrap modulo the size.
    std::vector<uint8_t> Memory() const;
    std::vector<uint8_t> ReadMemory(uint32_t address, size_t length) const;
    void WriteMemory(uint32_t address, const uint8_t* data, size_t length);
    void FillMemory(uint8_t value);

    // The boot found by the last power-up, and the boot check over the memory as it is now.
    BootInfo LastBoot() const;
    BootInfo CheckMemory() const;
    // A device whose memory boots nothing stays silent (the default), or answers as a loader with version 0.
    void SetAnswerWhenUnbootable(bool answer);
    bool Silent() const;

    // A memory that programs whole 32-byte blocks only: a shorter write is answered 0x00 (which the host
    // takes for success) and not carried out.
    void SetWholeBlocksOnly(bool wholeBlocksOnly);

    bool InFastUpdateMode() const;
    void SetRebootAwayMs(uint32_t ms);
    unsigned PowerUps() const;

    // Faults, counted from the next request the device receives.
    void ScheduleFault(const Fault& fault);
    void ClearFaults();
    size_t PendingFaults() const;

    unsigned RequestCount() const;
    std::vector<DeviceRequest> Requests() const;
    void ClearRequests();
    // Whether Requests() keeps each request (the default). A device that runs for hours in real time
    // keeps only the count.
    void KeepRequests(bool keep);
    // Called with every request the device received, once it has been handled and before its answer is
    // sent (without the device's lock; the platform's may be held). Null: none.
    void SetRequestObserver(std::function<void(const DeviceRequest&)> observer);

private:
    using Answer = std::array<uint8_t, 42>;
    void HandleRequest(const uint8_t* request, Answer& answer, DeviceRequest& record, bool& reboot);
    void Program(uint32_t address, const uint8_t* data, size_t count);
    uint8_t& At(uint64_t address) { return memory_[address % memory_.size()]; }

    mutable std::mutex lock_;
    const int nvmType_;
    std::vector<uint8_t> memory_;
    DeviceIdentity identity_;
    BootInfo lastBoot_;
    bool answerWhenUnbootable_ = false;
    bool wholeBlocksOnly_ = false;
    bool silent_ = false;
    bool fastMode_ = false;
    uint32_t rebootAwayMs_ = DEFAULT_REBOOT_AWAY_MS;
    unsigned powerUps_ = 0;
    unsigned requestCount_ = 0;
    std::vector<Fault> faults_;  // exchange numbers absolute
    std::vector<Answer> held_;
    std::vector<DeviceRequest> requests_;
    bool keepRequests_ = true;
    std::function<void(const DeviceRequest&)> observer_;
};

// The size class byte of a memory size; 0 for a size the device cannot have.
uint8_t SizeClassOfNvm(uint32_t nvmSize);

}  // namespace kestrove
