// SPDX-License-Identifier: MIT
#include "cli/runs/device_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/platform/stop_signals.h"
#include "cli/runs/bluez_reconnect.h"
#include "cli/runs/exit_codes.h"
#include "cli/runs/open_remedy.h"
#include "devinfo/device_info.h"
#include "handlers/window_commands.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"
#include "shell/activity_log.h"
#include "upgrade/check_worker.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove::cli {

namespace {

constexpr const char* AWAIT_STEP = "Waiting for the device's new version";
constexpr const char* SAME_VERSION_LINE = "The device still reports the version it had before the upgrade.";
constexpr int RETRY_TICKS = 4;            // the retry timer's runs before it stops
constexpr uint32_t WAIT_SLICE_MS = 1000;  // how often BlueZ is asked about a device while it is away
constexpr const char* UNOPENED_LINE = "The device cannot be opened for reading and writing: ";
constexpr const char* UNOPENED_HINT_LINE = "`kestrove-cli devices` says what to do about it.";
constexpr const char* TWIN_LINE =
    "More than one device answers with this address: the device written cannot be told apart, so its new "
    "version is not confirmed.";
constexpr const char* VERSION_READ_LINE = "  > Version: ";
constexpr size_t TIME_PREFIX_LENGTH = 11;  // "%H:%M:%S   "
constexpr const char* TWIN_STEP = "Not confirmed: more than one device answers with the address ";
// What a retry of the device's information logs while the device is still away.
constexpr const char* INFO_FAILED_LINE = "Get Device Information Failed!";

}  // namespace

std::string WaitingText(uint32_t limitMs) {
    return "Waiting up to " + std::to_string((limitMs + 999) / 1000) +
           " s for the device to come back from its reboot.";
}

DeviceRun::DeviceRun(HidPlatform& platform, const DeviceCriteria& criteria, const FoundDevice& found,
                     const RunSettings& settings, RunOutput& output, PathClaims& claims)
    : platform_(platform),
      criteria_(criteria),
      found_(found),
      settings_(settings),
      output_(output),
      claims_(claims),
      device_(platform),
      path_(found.path),
      start_(std::chrono::steady_clock::now()) {
    ApplyCriteria(device_, criteria_);
    claims_.Claim(path_, this, PathClaims::Kind::Kept);
    state_.SetDevicePath(path_);
    if (settings_.nodeAddress) nodeAddress_ = settings_.nodeAddress(path_);
}

DeviceRun::~DeviceRun() { claims_.ReleaseAll(this); }

RunRecord DeviceRun::Upgrade() {
    if (found_.openError != 0) return Unopened();
    OnUpgradeCommand(*this, UpgradeWorker);
    if (state_.UpgradeJustCompleted.load() != 1) return NotCompleted();
    if (settings_.noWait) return Record(RunStatus::Unconfirmed, RunReason::NotWaited, EXIT_UNCONFIRMED);
    // A twin found with this device could answer for it, now or later: no wait can confirm it.
    if (found_.twin || !AwaitNewVersion()) return TwinUnconfirmed();
    if (current_.empty()) {
        LogNotBack();
        status_ = AWAIT_STEP;
        return Record(RunStatus::Unconfirmed, RunReason::RebootUnconfirmed, EXIT_UNCONFIRMED);
    }
    if (settings_.requireNewVersion && current_ == former_) {
        AppendLog(*this, SAME_VERSION_LINE, 1);
        return Record(RunStatus::Unconfirmed, RunReason::SameVersion, EXIT_UNCONFIRMED);
    }
    return Record(RunStatus::Upgraded, RunReason::Ok, EXIT_OK);
}

RunRecord DeviceRun::Check() {
    if (found_.openError != 0) return Unopened();
    OnUpgradeCommand(*this, CheckWorker);
    if (SawLine(CHECK_PASSED_LINE)) return Record(RunStatus::Ready, RunReason::Ok, EXIT_OK);
    return NotCompleted();
}

RunRecord DeviceRun::NotCompleted() {
    if (Interrupted())
        return Record(RunStatus::Interrupted, RunReason::Interrupted, SignalExitStatus(state_.StopRequest.load()));
    const RunReason reason = FailureReason(lines_, status_);
    const int exit = ReasonExit(reason);
    return Record(exit == EXIT_FAILED ? RunStatus::Failed : RunStatus::Refused, reason, exit);
}

RunRecord DeviceRun::Unopened() {
    if (found_.openError == EBUSY) {
        AppendLog(*this, DEVICE_IN_USE_LINE, 1);
        return Record(RunStatus::Failed, RunReason::DeviceBusy, EXIT_FAILED);
    }
    AppendLog(*this, std::string(UNOPENED_LINE) + OpenErrorText(found_.openError), 1);
    AppendLog(*this, UNOPENED_HINT_LINE, 1);
    return Record(RunStatus::Failed, RunReason::OpenDenied, EXIT_FAILED);
}

bool DeviceRun::AwaitNewVersion() {
    BluezReconnect bluetooth(settings_.askBluez ? bluez::Client::Open() : nullptr, criteria_, nodeAddress_,
                             found_.address);
    const uint32_t limit = settings_.reconnectTimeoutMs;
    // The device is away while it reboots: the retries that find it not back yet are expected, so the
    // text outputs show this line in their place.
    AppendLog(*this, WaitingText(limit), 1);
    awaiting_ = true;
    uint32_t waited = 0;
    bool twins = false;
    // A stop request ends the wait: nothing is written any more.
    while (current_.empty() && state_.StopRequest.load() == 0) {
        // After the last run the next tick only stops the timer: no need to wait for it.
        if (timerRunning_ && state_.InfoRetryCount.load() >= RETRY_TICKS) {
            OnTimer(*this);
            continue;
        }
        const std::string line = bluetooth.Step(waited);
        if (!line.empty()) AppendLog(*this, line, 1);
        if (waited >= limit) break;
        // Sleeps from one timer run to the next, and in shorter slices while BlueZ is watched.
        uint32_t step = timerPeriod_ > 0 ? timerPeriod_ : WAIT_SLICE_MS;
        if (bluetooth.Known()) step = std::min(step, WAIT_SLICE_MS);
        const uint32_t slice = std::min(step - waited % step, limit - waited);
        platform_.Sleep(slice);
        waited += slice;
        const bool tick = timerPeriod_ > 0 && waited % timerPeriod_ == 0;
        if (!tick) continue;
        const Answers answers = FindAgainByAddress();
        twins = answers == Answers::Several;
        if (twins) break;
        // After the timer, one more look: the device's information when it is back.
        if (timerRunning_)
            OnTimer(*this);
        else if (answers == Answers::One)
            DeviceInfoWorker(*this);
    }
    awaiting_ = false;
    bluetooth_ = bluetooth.Record();
    return !twins;
}

void DeviceRun::LogNotBack() {
    if (state_.StopRequest.load() != 0) return;
    AppendLog(*this,
              "The device did not come back within " + std::to_string(settings_.reconnectTimeoutMs / 1000) + " s.", 1);
    if (!bluetooth_) return;
    const BluetoothRecord& b = *bluetooth_;
    std::string line = "Bluetooth: " + bluez::StateText(b.state);
    if (b.connectAsked) line += "; BlueZ's answer to connect: " + b.connectAnswer;
    AppendLog(*this, line, 1);
    if (b.remedy != bluez::Remedy::None) AppendLog(*this, bluez::RemedyText(b.remedy, b.state), 1);
}

bool DeviceRun::ProbeAddress(const std::string& path) {
    return !found_.address.empty() && ReadDeviceAddress(platform_, criteria_, path) == found_.address;
}

DeviceRun::Answers DeviceRun::FindAgainByAddress() {
    const Answers answers = FindAnswering();
    if (answers != Answers::One) device_.SetWorkingHandle(INVALID_HID_HANDLE);
    return answers;
}

DeviceRun::Answers DeviceRun::FindAnswering() {
    std::vector<std::string> paths;
    {
        std::unique_ptr<HidInterfaceSet> set = platform_.GetInterfaceSet();
        if (!set) return Answers::None;
        std::string path;
        for (size_t index = 0;; ++index) {
            const EnumResult result = set->Enumerate(index, path);
            if (result == EnumResult::NoMoreItems || result == EnumResult::Failed) break;
            if (result == EnumResult::Ok) paths.push_back(path);
        }
    }
    // Every interface is asked: one answer is the device only when no other gives it too. One probe
    // claim at a time, so that runs probing at once never wait for each other.
    std::vector<std::string> answering;
    for (const std::string& path : paths) {
        // Interfaces another run talks to are left alone.
        if (!claims_.Claim(path, this, PathClaims::Kind::Probe)) continue;
        if (ProbeAddress(path)) answering.push_back(path);
        if (!SamePath(path, path_)) claims_.Release(path, this);
    }
    if (answering.size() > 1) return Answers::Several;
    // Taken again for good; another run may have kept it meanwhile.
    if (answering.empty() || !claims_.Claim(answering[0], this, PathClaims::Kind::Kept)) return Answers::None;
    if (!SamePath(answering[0], path_)) claims_.Release(path_, this);
    path_ = answering[0];
    state_.SetDevicePath(path_);
    FindDevice(device_, path_);
    return Answers::One;
}

RunRecord DeviceRun::TwinUnconfirmed() {
    KillTimer(RETRY_TIMER_ID);
    AppendLog(*this, TWIN_LINE, 1);
    SetStatusText(TWIN_STEP + found_.address);
    return Record(RunStatus::Unconfirmed, RunReason::TwinUnconfirmed, EXIT_UNCONFIRMED);
}

bool DeviceRun::Interrupted() const { return state_.StopRequest.load() != 0 && SawLine(INTERRUPTED_LINE); }

bool DeviceRun::SawLine(const std::string& text) const {
    for (const std::string& line : lines_)
        if (IsLogLine(line, text)) return true;
    return false;
}

RunRecord DeviceRun::Record(RunStatus status, RunReason reason, int exit) const {
    RunRecord record;
    record.path = found_.path;
    record.address = found_.address;
    record.formerVersion = former_;
    if (record.formerVersion.empty()) record.formerVersion = state_.GetFormerVersion();
    if (record.formerVersion.empty()) record.formerVersion = versionRead_;
    record.version = current_;
    record.status = status;
    record.reason = reason;
    record.exit = exit;
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // A run that ended before its first step has none.
    if (status_ != INITIAL_STATUS) record.step = status_;
    record.firmwareSha256 = settings_.firmwareSha256;
    record.bytesLeftOut = bytesLeftOut_;
    if (status == RunStatus::Unconfirmed) record.bluetooth = bluetooth_;
    return record;
}

// ---- MainWindowOps ----

void DeviceRun::AddLogLine(const std::string& line) {
    // The version the upgrade read from the device, kept for the record whatever the end.
    const size_t at = line.find(VERSION_READ_LINE);
    if (at == 0 || at == TIME_PREFIX_LENGTH) versionRead_ = line.substr(at + std::strlen(VERSION_READ_LINE));
    // The image bytes the upgrade or check found past the end of the transfer.
    const size_t left = line.find(BYTES_LEFT_OUT_LINE);
    if (left == 0 || left == TIME_PREFIX_LENGTH)
        bytesLeftOut_ =
            static_cast<uint32_t>(std::strtoul(line.c_str() + left + std::strlen(BYTES_LEFT_OUT_LINE), nullptr, 10));
    lines_.push_back(line);
    if (awaiting_ && IsLogLine(line, INFO_FAILED_LINE))
        output_.ExpectedRetry(Tag(), line);
    else
        output_.Log(Tag(), line);
}

void DeviceRun::SetStatusText(const std::string& text) {
    if (text == status_) return;
    status_ = text;
    position_ = 0;
    output_.Status(Tag(), text);
}

void DeviceRun::SetVersionTexts(const std::string& current, const std::string& former) {
    current_ = current;
    former_ = former;
    if (!current.empty() || !former.empty()) output_.Versions(Tag(), current, former);
}

void DeviceRun::SetProgressRange(uint32_t wParam) {
    range_ = wParam & 0xFFFF;
    position_ = 0;
    output_.Progress(Tag(), 0, range_);
}

void DeviceRun::SetProgressPos(uint32_t wParam) {
    // The worker may start its count again within a step (step 2 reads the device's information, then
    // its SS from zero): the outputs are never told a position below the step's highest.
    position_ = std::max(position_, wParam);
    output_.Progress(Tag(), position_, range_);
}

void DeviceRun::SetTransferSize(uint32_t bytesToMove, uint32_t bytesPerPosition) {
    output_.Transfer(Tag(), bytesToMove, bytesPerPosition);
}

void DeviceRun::SetTimer(unsigned, unsigned periodMs) {
    timerRunning_ = true;
    timerPeriod_ = periodMs;
}

void DeviceRun::KillTimer(unsigned) { timerRunning_ = false; }

}  // namespace kestrove::cli
