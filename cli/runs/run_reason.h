// SPDX-License-Identifier: MIT
// Why a device command ended as it did: one stable code per way out, in every result record (JSON
// `reason`), each with its exit status. README and the manual page print the same table.
#pragma once

#include <string>
#include <vector>

namespace kestrove::cli {

enum class RunReason {
    Ok,                  // upgraded and confirmed; check: the upgrade would start
    NoDevice,            // no matching device, or none at the path or address given
    AmbiguousDevice,     // several devices fit where one was meant
    UsageError,          // the command line cannot be used (standard error says why)
    SettingsUnreadable,  // setting.ini cannot be read or is not valid
    OutputRefused,       // a file to write (--log, --record) is refused
    HidUnavailable,      // the HID interfaces cannot be listed
    FileUnreadable,      // the firmware file cannot be opened or read
    FileInvalid,         // the firmware file does not load: a bad record, cut short, no firmware in it
    FileUnsuitable,      // the firmware is not for this device: identity, NVM type or room
    DigestMismatch,      // the firmware file's SHA-256 is not the one expected
    DigestUnreadable,    // a checksum file cannot be read, or two expected digests differ
    OpenDenied,          // the device cannot be opened for reading and writing (permission, gone)
    DeviceBusy,          // another Kestrove program has the device open
    LowBattery,          // refused for low battery
    ConnectFailed,       // the device was not found again when its run began
    InfoUnreadable,      // the device did not give its name, version or information
    TransferFailed,      // an exchange of the update failed before the data was verified
    VerifyFailed,        // the data read back differs, or could not be read back
    CommitFailed,        // handing the boot over to the new firmware failed
    Interrupted,         // stopped by a signal before the commit; the old firmware is kept
    RebootUnconfirmed,   // written; the device did not report a version before the wait ended
    NotWaited,           // written; --no-wait ended the run at the reboot
    TwinUnconfirmed,     // written; another device answers with its address, so it cannot be confirmed
    SameVersion,         // written; with --require-new-version the device reports its old version
};

// The code ("ok", "no-device", ...).
const char* ReasonCode(RunReason reason);
// The exit status of a run or a command that ends so (a signal's own status aside).
int ReasonExit(RunReason reason);

// Every reason with its code, exit status and meaning, in the order of the enumeration.
struct ReasonRow {
    RunReason reason;
    const char* code;
    int exit;
    const char* meaning;
};
const std::vector<ReasonRow>& ReasonTable();

// Why a run that did not complete ended so, from its log lines (time prefix or not) and its last status
// text: a refusal of the file or for the battery by its line, a failure by the step it happened in.
RunReason FailureReason(const std::vector<std::string>& lines, const std::string& step);

}  // namespace kestrove::cli
