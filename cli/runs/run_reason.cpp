// SPDX-License-Identifier: MIT
#include "cli/runs/run_reason.h"

#include <cstdio>

#include "cli/runs/exit_codes.h"
#include "cli/runs/run_record.h"
#include "image/firmware_image.h"

namespace kestrove::cli {

namespace {

// Ties the reason a run ended to a code word, an exit status and a description, and works out the
// reason for a failed run from its log. FailureReason reads the log lines first and falls back on
// the step the run had reached; ReasonCode and ReasonExit look a reason up here. The lookup uses
// the reason's numeric value as index, so the rows must stand in the order of the RunReason
// values, one row for each, starting from 0. The Interrupted row holds the bare 128, without the
// signal number that the help text adds.
const std::vector<ReasonRow> TABLE = {
    {RunReason::Ok, "ok", EXIT_OK, "upgraded and confirmed (check: the upgrade would start)"},
    {RunReason::NoDevice, "no-device", EXIT_NO_DEVICE, "no matching device, or none at the path or address given"},
    {RunReason::AmbiguousDevice, "ambiguous-device", EXIT_NO_DEVICE,
     "several devices fit where one was meant (listed in candidates)"},
    {RunReason::UsageError, "usage-error", EXIT_USAGE,
     "the command line cannot be used: an unknown option, a missing or bad value (standard error says which)"},
    {RunReason::SettingsUnreadable, "settings-unreadable", EXIT_USAGE, "setting.ini cannot be read or is not valid"},
    {RunReason::OutputRefused, "output-refused", EXIT_USAGE, "a file to write (--log, --record) is refused"},
    {RunReason::HidUnavailable, "hid-unavailable", EXIT_FAILED, "the HID interfaces cannot be listed"},
    {RunReason::FileUnreadable, "file-unreadable", EXIT_REFUSED, "the firmware file cannot be opened or read"},
    {RunReason::FileInvalid, "file-invalid", EXIT_REFUSED,
     "the firmware file does not load: a bad record, cut short, no firmware chain in it"},
    {RunReason::FileUnsuitable, "file-unsuitable", EXIT_REFUSED,
     "the firmware is not for this device: identity, NVM type or room"},
    {RunReason::DigestMismatch, "digest-mismatch", EXIT_REFUSED, "the firmware file's SHA-256 is not the one expected"},
    {RunReason::DigestUnreadable, "digest-unreadable", EXIT_REFUSED,
     "a checksum file cannot be read, or two expected digests differ"},
    {RunReason::OpenDenied, "open-denied", EXIT_FAILED,
     "the device cannot be opened for reading and writing (permission, gone)"},
    {RunReason::DeviceBusy, "device-busy", EXIT_FAILED, "another Kestrove program has the device open"},
    {RunReason::LowBattery, "low-battery", EXIT_LOW_BATTERY, "refused for low battery"},
    {RunReason::ConnectFailed, "connect-failed", EXIT_FAILED, "the device was not found again when its run began"},
    {RunReason::InfoUnreadable, "info-unreadable", EXIT_FAILED,
     "the device did not give its name, version or information"},
    {RunReason::TransferFailed, "transfer-failed", EXIT_FAILED, "an exchange of the update failed"},
    {RunReason::VerifyFailed, "verify-failed", EXIT_FAILED, "the data read back differs or could not be read"},
    {RunReason::CommitFailed, "commit-failed", EXIT_FAILED, "handing the boot over to the new firmware failed"},
    {RunReason::Interrupted, "interrupted", 128, "stopped by a signal before the commit; old firmware kept"},
    {RunReason::RebootUnconfirmed, "reboot-unconfirmed", EXIT_UNCONFIRMED,
     "written; no version came back before the wait ended"},
    {RunReason::NotWaited, "not-waited", EXIT_UNCONFIRMED, "written; --no-wait ended the run at the reboot"},
    {RunReason::TwinUnconfirmed, "twin-unconfirmed", EXIT_UNCONFIRMED,
     "written; another device answers with its address"},
    {RunReason::SameVersion, "same-version", EXIT_UNCONFIRMED,
     "written; --require-new-version, and the device reports its old version"},
};

// The lines that refuse a firmware file that cannot be read.
const char* const UNREADABLE_LINES[] = {"Please select a hex file first!\n", "Unable to open hex file!\n"};
// The lines that refuse a firmware file that cannot be used on any device.
const char* const INVALID_LINES[] = {"Get bin information failed!", "Unknown Hex!",
                                     "The *.hex file's header runs past its first 64 bytes!"};
// The lines that refuse a firmware file for this device.
const char* const UNSUITABLE_LINES[] = {
    "The *.hex file is not suitable for this deivce(01)!",
    "No enough NVM size!",
    "The *.hex file is not suitable for the device's NVM type!",
    "The new firmware does not fit in the device's memory!",
    "The new firmware would overwrite the running firmware!",
};
// The lines of a device that does not tell what it is.
const char* const INFO_LINES[] = {"Getting device name  - Failed!", "Getting device version  - Failed!",
                                  "Getting other information - Failed! ", "Get NVM size fail!"};

// N is deduced from the array, so a text added to one of the lists above is tested without further
// change. The comparison itself is left to IsLogLine.
template <size_t N>
bool AnyOf(const std::string& line, const char* const (&texts)[N]) {
    for (const char* text : texts)
        if (IsLogLine(line, text)) return true;
    return false;
}

// Compares with the line ImageLoadErrorLine makes for these four results, so the wording is not
// repeated here. A further load result must be added to this list for FailureReason to recognise
// its line.
bool IsLoadFailure(const std::string& line) {
    for (int result : {IMAGE_UNKNOWN_DS, IMAGE_READ_FAILED, IMAGE_NO_SECTION, -1})
        if (IsLogLine(line, ImageLoadErrorLine(result))) return true;
    return false;
}

// The step a status text names ("Step 4 of 6: ..." gives 4); 0 for any other text.
int StepOf(const std::string& step) {
    int number = 0;
    // sscanf returns how many values it stored, so 1 means the number was read. A text without
    // "Step" gives 0 and an empty one EOF, and both end as 0 here.
    return std::sscanf(step.c_str(), "Step %d of 6", &number) == 1 ? number : 0;
}

}  // namespace

// TABLE is built during static initialisation, so these lookups must not be called from another
// file's static initialisers.
const std::vector<ReasonRow>& ReasonTable() { return TABLE; }

const char* ReasonCode(RunReason reason) { return TABLE[static_cast<size_t>(reason)].code; }

// The index is not checked, so the reason must have its row. FileUnsuitable, for instance, gives
// EXIT_REFUSED, which is 5.
int ReasonExit(RunReason reason) { return TABLE[static_cast<size_t>(reason)].exit; }

// The first line that is recognised decides, in the order of the log, and step counts only when
// none is. With "No enough NVM size!" as the first known line, the answer is FileUnsuitable even
// when step says "Step 1 of 6"; with no known line that step gives ConnectFailed.
RunReason FailureReason(const std::vector<std::string>& lines, const std::string& step) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (IsLogLine(line, "Upgrading has been canceled for low battery! ")) return RunReason::LowBattery;
        if (AnyOf(line, UNREADABLE_LINES)) return RunReason::FileUnreadable;
        if (AnyOf(line, INVALID_LINES)) return RunReason::FileInvalid;
        if (AnyOf(line, UNSUITABLE_LINES)) return RunReason::FileUnsuitable;
        if (AnyOf(line, INFO_LINES)) return RunReason::InfoUnreadable;
        if (IsLoadFailure(line)) {
            // The line after it says why: a file that could not be read at all, or its content.
            const bool unreadable = i + 1 < lines.size() && lines[i + 1].find(": cannot read: ") != std::string::npos;
            // A load failure on the last line has no reason after it and counts as FileInvalid.
            return unreadable ? RunReason::FileUnreadable : RunReason::FileInvalid;
        }
    }
    switch (StepOf(step)) {
        case 1: return RunReason::ConnectFailed;
        case 4: return RunReason::VerifyFailed;
        case 5:
        case 6: return RunReason::CommitFailed;
        // Steps 2 and 3 end here, and so does a step text without a number.
        default: return RunReason::TransferFailed;
    }
}

}  // namespace kestrove::cli
