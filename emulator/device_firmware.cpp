// SPDX-License-Identifier: MIT
#include "emulator/device_firmware.h"

#include <algorithm>
#include <cstring>

#include "protocol/commands.h"

namespace kestrove {

namespace {

// Plays the device's side of the command protocol. OnOutputReport takes one request, applies the
// fault scheduled for its number, lets HandleRequest change the memory and fill a 42-byte answer,
// and hands that answer to the channel once lock_ is released. OnPowerUp decides from the memory
// what the device is: the version it reports, or silence when nothing boots. Block writes change
// only memory_, so new firmware shows itself at the next power-up. The setters and getters work on
// the same state under lock_, while Program and HandleRequest expect it to be held already.
constexpr uint8_t ID_REQUEST = 0xB2;
constexpr uint8_t ID_ANSWER = 0xB1;
constexpr size_t REPORT_BYTES = 42;
constexpr uint8_t ACK = 0x01;
constexpr uint8_t REFUSED = 0x00;
constexpr uint8_t WRITE_REFUSED = 0x02;        // the only write answer the host reads as a failure
constexpr uint8_t SHORT_WRITE_IGNORED = 0x00;  // a whole-blocks-only memory's answer to a short write

}  // namespace

// Only the exact sizes count: 0x9000 gives 0, not the class of the nearest size.
uint8_t SizeClassOfNvm(uint32_t nvmSize) {
    switch (nvmSize) {
        case 0x8000: return 1;
        case 0x10000: return 2;
        case 0x80000: return 3;
        default: return 0;
    }
}

// Every type other than flash is treated as byte memory. nvmType_ is declared before memory_, so
// it is ready when the fill byte is chosen. A size of 0 becomes 0x10000, which keeps the modulo in
// At from dividing by zero.
DeviceFirmware::DeviceFirmware(int nvmType, uint32_t nvmSize)
    : nvmType_(nvmType == NVM_TYPE_FLASH ? NVM_TYPE_FLASH : NVM_TYPE_BYTE),
      memory_(nvmSize == 0 ? 0x10000 : nvmSize, nvmType_ == NVM_TYPE_FLASH ? 0xFF : 0x00) {
    identity_.sizeClass = SizeClassOfNvm(nvmSize);
    // This only records what would boot; version, build and silent_ are settled by OnPowerUp.
    lastBoot_ = CheckBoot(memory_.data(), memory_.size(), nvmType_);
}

// Replaces any version and build set by hand with those of the firmware in memory. Faults and the
// request count survive, so a fault scheduled for a later exchange still strikes after a reboot.
void DeviceFirmware::OnPowerUp() {
    std::lock_guard<std::mutex> guard(lock_);
    ++powerUps_;
    fastMode_ = false;
    held_.clear();
    lastBoot_ = CheckBoot(memory_.data(), memory_.size(), nvmType_);
    if (lastBoot_.bootable) {
        identity_.version = lastBoot_.version;
        identity_.build = lastBoot_.build;
        silent_ = false;
    } else {
        identity_.version = 0;
        identity_.build.clear();
        silent_ = !answerWhenUnbootable_;
    }
}

void DeviceFirmware::OnOutputReport(const uint8_t* data, size_t length, ReportChannel& channel) {
    // Only requests of the command collection concern the firmware.
    if (data == nullptr || length < 2 || data[0] != ID_REQUEST) return;
    // A short report is padded with zeros and a longer one cut to 42 bytes, so the handlers can
    // read fixed offsets up to byte 39 without checking the length.
    uint8_t request[REPORT_BYTES] = {};
    std::memcpy(request, data, std::min(length, REPORT_BYTES));

    std::vector<Answer> send;
    bool powerCut = false;
    bool reboot = false;
    uint32_t awayMs = 0;
    DeviceRequest handled;
    std::function<void(const DeviceRequest&)> observer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Counted before any fault is looked up, so a lost request uses up its number too and
        // later faults keep their place.
        unsigned exchange = ++requestCount_;
        DeviceRequest record;
        record.exchange = exchange;
        record.command = request[1];

        bool haveFault = false;
        Fault fault;
        // When several faults name this exchange, the one scheduled first wins.
        auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) { return f.exchange == exchange; });
        if (it != faults_.end()) {
            fault = *it;
            haveFault = true;
            faults_.erase(it);
        }
        // One fault per exchange: others for the same or an earlier exchange are dropped.
        faults_.erase(
            std::remove_if(faults_.begin(), faults_.end(), [&](const Fault& f) { return f.exchange <= exchange; }),
            faults_.end());

        if (haveFault && fault.kind == FaultKind::PowerCutBefore) {
            powerCut = true;
        } else if (haveFault && fault.kind == FaultKind::LoseRequest) {
            // Nothing arrived: a held answer stays held.
        } else {
            // An answer held back by the previous request leaves now, ahead of this one's.
            send.swap(held_);
            // The request still counts and is recorded, with answered left false.
            if (silent_) {
                // Bricked: nothing runs that could answer.
            } else if (haveFault && fault.kind == FaultKind::TornWrite) {
                if (request[1] == CMD_WRITE_BLOCK && fastMode_) {
                    // The fault's byte count is limited by the block's own: a 32-byte write torn
                    // at 10 programs 10 bytes, and an 8-byte write torn at 10 programs 8. The
                    // checksum is not looked at here.
                    unsigned count = std::min<unsigned>(request[3], BLOCK_SIZE);
                    uint32_t address = request[4] | (request[5] << 8);
                    record.address = address;
                    record.count = request[3];
                    if (count == BLOCK_SIZE || !wholeBlocksOnly_)
                        Program(address, request + 6, std::min(count, fault.bytes));
                }
                // The power goes even if the request was no block write, and an answer held from
                // the previous request is lost with it.
                powerCut = true;
                send.clear();
            } else {
                Answer answer;
                HandleRequest(request, answer, record, reboot);
                // Copied under the lock because the channel is used after its release, when
                // SetRebootAwayMs may already have changed the field.
                awayMs = rebootAwayMs_;
                bool answerIt = true;
                if (haveFault) {
                    switch (fault.kind) {
                        case FaultKind::PowerCutAfterWork:
                            answerIt = false;
                            powerCut = true;
                            break;
                        case FaultKind::PowerCutAfterAnswer: powerCut = true; break;
                        case FaultKind::LoseAnswer: answerIt = false; break;
                        case FaultKind::CorruptAnswer:
                            // An index past the 42 bytes leaves the answer as it is. With the
                            // default index 38 and mask 0x01, a checksum byte of 0x32 becomes
                            // 0x33.
                            if (fault.index < answer.size()) answer[fault.index] ^= fault.value;
                            break;
                        case FaultKind::SetAnswerByte:
                            if (fault.index < answer.size()) answer[fault.index] = fault.value;
                            break;
                        case FaultKind::DelayAnswer:
                            answerIt = false;
                            // Only kept here; the next request that arrives swaps held_ into send,
                            // so the host sees this answer ahead of that request's own.
                            held_.push_back(answer);
                            record.answered = true;
                            break;
                        default: break;
                    }
                }
                if (answerIt) {
                    send.push_back(answer);
                    record.answered = true;
                }
                // A power cut outranks a reset: the device stays gone instead of coming back after
                // its away time.
                if (powerCut) reboot = false;
            }
        }
        if (keepRequests_) requests_.push_back(record);
        // The record and the observer are copied so that both can be used after the lock is
        // released; the observer may then call this object's own methods without a deadlock.
        handled = record;
        observer = observer_;
        // Ends the fast mode at once rather than at the next power-up. An answer delayed by this
        // same request is dropped here as well.
        if (powerCut || reboot) {
            fastMode_ = false;
            held_.clear();
        }
        // Reached when a cut after the work finds an older, delayed answer in send: that one must
        // not leave either.
        if (powerCut && !send.empty() && !(haveFault && fault.kind == FaultKind::PowerCutAfterAnswer)) send.clear();
    }
    if (observer) observer(handled);
    // The channel is used without the lock: the platform may call back into the device.
    for (const Answer& answer : send) channel.SendInputReport(answer.data(), answer.size());
    // Comes after the answers are sent, because a channel whose device has left no longer takes
    // reports.
    if (powerCut) {
        channel.PowerCut();
    } else if (reboot) {
        channel.Reboot(awayMs);
    }
}

// Flash programming can only clear bits, so writing 0x3C over 0xF0 leaves 0x30, and a cell must be
// erased to 0xFF to take any value. Byte memory simply takes the new value. Addresses past the end
// wrap through At.
void DeviceFirmware::Program(uint32_t address, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t& cell = At(static_cast<uint64_t>(address) + i);
        cell = nvmType_ == NVM_TYPE_FLASH ? static_cast<uint8_t>(cell & data[i]) : data[i];
    }
}

// Fills the answer and the record but sends nothing and does not reboot by itself. The caller must
// hold lock_ and pass a full 42-byte request, since the checksum is read at bytes 38 and 39.
void DeviceFirmware::HandleRequest(const uint8_t* request, Answer& answer, DeviceRequest& record, bool& reboot) {
    // Zeroed first, so shorter names and builds end in zeros and unused bytes are defined.
    answer.fill(0);
    answer[0] = ID_ANSWER;
    answer[1] = request[1];
    switch (request[1]) {
        case CMD_GET_NAME: {
            // At most 40 bytes fit after the two header bytes; a name of that length or more is
            // sent without a closing zero.
            size_t n = std::min(identity_.name.size(), REPORT_BYTES - 2);
            std::memcpy(answer.data() + 2, identity_.name.data(), n);
            break;
        }
        case CMD_GET_VERSION: {
            // Low byte first: version 0x0123 is sent as 0x23, 0x01. The device id in CMD_GET_INFO
            // goes the other way, high byte first.
            answer[2] = static_cast<uint8_t>(identity_.version & 0xFF);
            answer[3] = static_cast<uint8_t>(identity_.version >> 8);
            size_t n = std::min<size_t>(identity_.build.size(), 8);
            std::memcpy(answer.data() + 6, identity_.build.data(), n);
            break;
        }
        case CMD_CONTROL: {
            record.argument = request[2];
            if (request[2] == CONTROL_ENTER_FAST_UPDATE) {
                fastMode_ = true;
                answer[2] = ACK;
            } else if (request[2] == CONTROL_LEAVE_UPDATE_MODE) {
                fastMode_ = false;
                answer[2] = ACK;
            } else {
                answer[2] = REFUSED;
            }
            break;
        }
        case CMD_WRITE_BLOCK: {
            unsigned count = request[3];
            // Low byte first: 0x00, 0x40 means 0x4000. Two bytes reach 0xFFFF, so in a memory of
            // 0x8000 bytes the address 0x8010 lands on 0x0010.
            uint32_t address = request[4] | (request[5] << 8);
            record.address = address;
            record.count = request[3];
            // Count and address are echoed before any check, so a refused write carries them too.
            answer[3] = request[3];
            answer[4] = request[4];
            answer[5] = request[5];
            if (!fastMode_ || count == 0 || count > BLOCK_SIZE) {
                answer[2] = WRITE_REFUSED;
                break;
            }
            // The checksum is the count plus the data bytes, low byte first at 38. Two bytes 0x10
            // and 0x20 give 2 + 0x10 + 0x20 = 0x32. Nothing is programmed until it matches.
            uint32_t sum = count;
            for (unsigned i = 0; i < count; ++i) sum += request[6 + i];
            if ((sum & 0xFFFF) != static_cast<uint32_t>(request[38] | (request[39] << 8))) {
                answer[2] = WRITE_REFUSED;
                break;
            }
            // Tested after the checksum, so a damaged short write is still refused, not ignored.
            if (count < BLOCK_SIZE && wholeBlocksOnly_) {
                answer[2] = SHORT_WRITE_IGNORED;
                break;
            }
            Program(address, request + 6, count);
            answer[2] = ACK;
            break;
        }
        case CMD_READ_BLOCK: {
            uint32_t address = request[2] | (request[3] << 8);
            uint8_t count = request[4];
            record.address = address;
            record.count = count;
            answer[4] = request[2];
            answer[5] = request[3];
            if (!fastMode_) {
                // Refused: status 0, no data, and a checksum that cannot match an empty answer.
                answer[2] = REFUSED;
                answer[38] = 0xFF;
                answer[39] = 0xFF;
                break;
            }
            answer[2] = ACK;
            answer[3] = count;
            uint32_t sum = count;
            // The copy stops at BLOCK_SIZE whatever count was asked for, so the data from byte 6
            // on cannot run into the checksum at 38.
            unsigned n = std::min<unsigned>(count, BLOCK_SIZE);
            for (unsigned i = 0; i < n; ++i) {
                answer[6 + i] = At(static_cast<uint64_t>(address) + i);
                sum += answer[6 + i];
            }
            answer[38] = static_cast<uint8_t>(sum & 0xFF);
            answer[39] = static_cast<uint8_t>((sum >> 8) & 0xFF);
            break;
        }
        case CMD_RESET:
            answer[2] = ACK;
            // Only a note to the caller, which sends the acknowledge first and reboots through the
            // channel afterwards.
            reboot = true;
            break;
        case CMD_ERASE: {
            record.argument = request[2];
            EraseArea area = EraseAreaOfCode(request[2]);
            // An area whose end is 0 stands for a code without an area and is refused.
            if (!fastMode_ || area.end == 0) {
                answer[2] = REFUSED;
                break;
            }
            // Erased cells become 0xFF for both memory types, unlike the blank start of byte
            // memory, which is 0x00.
            for (uint32_t a = area.first; a < area.end; ++a) At(a) = 0xFF;
            answer[2] = ACK;
            break;
        }
        case CMD_GET_INFO:
            answer[2] = ACK;
            answer[3] = identity_.sizeClass;
            answer[4] = identity_.battery;
            std::memcpy(answer.data() + 6, identity_.bdAddress.data(), 6);
            answer[14] = static_cast<uint8_t>(identity_.deviceId >> 8);
            answer[15] = static_cast<uint8_t>(identity_.deviceId & 0xFF);
            break;
        default: answer[2] = REFUSED; break;
    }
}

DeviceIdentity DeviceFirmware::Identity() const {
    std::lock_guard<std::mutex> guard(lock_);
    return identity_;
}

void DeviceFirmware::SetIdentity(const DeviceIdentity& identity) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_ = identity;
}

void DeviceFirmware::SetName(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_.name = name;
}

// The build is cut to the 8 characters that fit the version answer.
void DeviceFirmware::SetVersion(uint16_t version, const std::string& build) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_.version = version;
    identity_.build = build.substr(0, 8);
}

void DeviceFirmware::SetBluetoothAddress(const std::array<uint8_t, 6>& address) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_.bdAddress = address;
}

void DeviceFirmware::SetBattery(uint8_t battery) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_.battery = battery;
}

void DeviceFirmware::SetSizeClass(uint8_t sizeClass) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_.sizeClass = sizeClass;
}

void DeviceFirmware::SetDeviceId(uint16_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    identity_.deviceId = id;
}

std::vector<uint8_t> DeviceFirmware::Memory() const {
    std::lock_guard<std::mutex> guard(lock_);
    return memory_;
}

std::vector<uint8_t> DeviceFirmware::ReadMemory(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint8_t> out(length);
    // The sum is made in 64 bits so it cannot overflow before the modulo. In a memory of 0x8000
    // bytes, two bytes from 0x7FFF are the last cell and cell 0.
    for (size_t i = 0; i < length; ++i) out[i] = memory_[(static_cast<uint64_t>(address) + i) % memory_.size()];
    return out;
}

// Stores the bytes as given, so it can also set bits that Program could not in flash. LastBoot()
// keeps its old result until the next power-up; CheckMemory() sees the change at once.
void DeviceFirmware::WriteMemory(uint32_t address, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < length; ++i) At(static_cast<uint64_t>(address) + i) = data[i];
}

void DeviceFirmware::FillMemory(uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    std::fill(memory_.begin(), memory_.end(), value);
}

BootInfo DeviceFirmware::LastBoot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastBoot_;
}

BootInfo DeviceFirmware::CheckMemory() const {
    std::lock_guard<std::mutex> guard(lock_);
    return CheckBoot(memory_.data(), memory_.size(), nvmType_);
}

void DeviceFirmware::SetAnswerWhenUnbootable(bool answer) {
    std::lock_guard<std::mutex> guard(lock_);
    answerWhenUnbootable_ = answer;
    // Takes effect at once on a device that failed to boot; one that booted keeps answering.
    if (!lastBoot_.bootable) silent_ = !answer;
}

bool DeviceFirmware::Silent() const {
    std::lock_guard<std::mutex> guard(lock_);
    return silent_;
}

void DeviceFirmware::SetWholeBlocksOnly(bool wholeBlocksOnly) {
    std::lock_guard<std::mutex> guard(lock_);
    wholeBlocksOnly_ = wholeBlocksOnly;
}

bool DeviceFirmware::InFastUpdateMode() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fastMode_;
}

void DeviceFirmware::SetRebootAwayMs(uint32_t ms) {
    std::lock_guard<std::mutex> guard(lock_);
    rebootAwayMs_ = ms;
}

unsigned DeviceFirmware::PowerUps() const {
    std::lock_guard<std::mutex> guard(lock_);
    return powerUps_;
}

void DeviceFirmware::ScheduleFault(const Fault& fault) {
    std::lock_guard<std::mutex> guard(lock_);
    Fault absolute = fault;
    // Turns the relative number into an absolute one: after 5 requests, exchange 2 becomes 7.
    // Exchange 0 is taken as 1, the next request.
    absolute.exchange = requestCount_ + (fault.exchange == 0 ? 1 : fault.exchange);
    faults_.push_back(absolute);
}

void DeviceFirmware::ClearFaults() {
    std::lock_guard<std::mutex> guard(lock_);
    faults_.clear();
}

// A fault leaves this count when its exchange arrives, whether or not it had anything to change.
size_t DeviceFirmware::PendingFaults() const {
    std::lock_guard<std::mutex> guard(lock_);
    return faults_.size();
}

unsigned DeviceFirmware::RequestCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requestCount_;
}

std::vector<DeviceRequest> DeviceFirmware::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void DeviceFirmware::SetRequestObserver(std::function<void(const DeviceRequest&)> observer) {
    std::lock_guard<std::mutex> guard(lock_);
    observer_ = std::move(observer);
}

// requestCount_ stays, so exchange numbers go on and scheduled faults still match.
void DeviceFirmware::ClearRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
}

void DeviceFirmware::KeepRequests(bool keep) {
    std::lock_guard<std::mutex> guard(lock_);
    keepRequests_ = keep;
    if (!keep) requests_.clear();
}

}  // namespace kestrove
