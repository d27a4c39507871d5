// SPDX-License-Identifier: MIT
// What one device's run ended with: the result record of the summary, the JSON result and the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bluez/device_state.h"
#include "cli/runs/run_reason.h"

namespace kestrove::cli {

enum class RunStatus {
    Upgraded,     // written, and the device came back with its version
    Unconfirmed,  // written, but no version came back before the wait ended
    Failed,
    Refused,      // the file or the battery stopped it before anything was written
    Ready,        // a check found nothing against the upgrade
    Interrupted,  // stopped by a signal before its commit; the device keeps its old firmware
};

// "upgraded", "unconfirmed", "failed", "refused", "ready", "interrupted"
const char* StatusName(RunStatus status);

// What BlueZ knew of a device that did not come back.
struct BluetoothRecord {
    bluez::DeviceState state;
    bool connectAsked = false;  // BlueZ was asked to connect it
    std::string connectAnswer;  // "connected", "already connected", "in progress", "no answer" or BlueZ's error
    bluez::Remedy remedy = bluez::Remedy::None;
};

struct RunRecord {
    std::string path;
    std::string address;  // twelve hex digits, empty when the device never told it
    std::string formerVersion, version;
    RunStatus status = RunStatus::Failed;
    RunReason reason = RunReason::TransferFailed;
    int exit = 1;
    double seconds = 0;
    std::string step;            // the status text when the run ended: where a failure happened
    uint32_t bytesLeftOut = 0;   // image bytes past the end of the transfer, other than the fill byte: not written
    std::string firmwareSha256;  // the firmware file's SHA-256, empty when it could not be read
    std::optional<BluetoothRecord> bluetooth;  // an unconfirmed device BlueZ knows
    std::vector<RunRecord> candidates;         // AmbiguousDevice: the devices that fit
};

// Whether a log line is text, with or without the time prefix.
bool IsLogLine(const std::string& line, const std::string& text);

// The exit status of a run that ended without completing, from its log lines (time prefix or not):
// EXIT_LOW_BATTERY, EXIT_REFUSED for the lines that refuse the firmware file, else EXIT_FAILED.
int FailureExit(const std::vector<std::string>& lines);

// 0 when every record is 0, otherwise the first record's status that is not.
int CombinedExit(const std::vector<RunRecord>& records);

}  // namespace kestrove::cli
