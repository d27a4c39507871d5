// SPDX-License-Identifier: MIT
#include "cli/commands/device_command.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "cli/commands/session.h"
#include "cli/platform/stop_signals.h"
#include "cli/runs/exit_codes.h"
#include "cli/runs/firmware_file.h"
#include "handlers/window_commands.h"
#include "io/file_identity.h"
#include "io/terminal_text.h"
#include "io/written_file.h"
#include "os/terminal.h"
#include "settings/settings.h"

namespace kestrove::cli {

namespace {

constexpr const char* DISCOVERY_STEP = "Looking for the devices";

// A file the command writes: never one it reads, nor the other file it writes.
struct WrittenFile {
    const char* option;
    std::string path;
    WriteKind kind;
};

bool WrittenFilesAllowed(const char* name, const std::vector<WrittenFile>& written,
                         const std::vector<std::string>& read) {
    for (size_t i = 0; i < written.size(); ++i) {
        const WrittenFile& file = written[i];
        std::string problem;
        if (!CheckWrittenFile(file.path, file.kind, problem)) {
            // problem says why
        } else if (std::any_of(read.begin(), read.end(),
                               [&](const std::string& r) { return SamePlace(file.path, r); })) {
            problem = "a file this command reads";
        } else if (i > 0 && SamePlace(file.path, written[0].path)) {
            problem = std::string("the file of ") + written[0].option;
        } else {
            continue;
        }
        const std::string shown = file.path.empty() ? "''" : TerminalSafe(file.path);
        std::fprintf(stderr, "kestrove-cli %s: %s %s cannot be written: %s\n", name, file.option, shown.c_str(),
                     TerminalSafe(problem).c_str());
        return false;
    }
    return true;
}

std::unique_ptr<RunOutput> StandardOutput(const DeviceCommandOptions& options, size_t devices) {
    if (options.json) {
        std::unique_ptr<RunOutput> json = MakeJsonOutput(stdout);
        return options.quiet ? MakeQuietOutput(std::move(json), stderr) : std::move(json);
    }
    if (options.quiet) return MakeQuietOutput(MakeTextOutput(stdout), stderr);
    // Plain lines where the terminal cannot redraw them (a classic Windows console).
    if (IsTerminal(stdout) && EnableRedrawing(stdout)) return MakeTerminalOutput(stdout, devices);
    return MakeTextOutput(stdout);
}

// A signal while the devices were being looked for: each device the command would have worked on ends
// "interrupted" (one record without a device when there is none), untouched but for the search's query.
// searched: whether the search had begun (the step), or the signal came before it.
std::vector<RunRecord> InterruptedRecords(const std::vector<FoundDevice>& devices, int signo, const RunSettings& run,
                                          bool searched) {
    std::vector<RunRecord> records(devices.empty() ? 1 : devices.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (i < devices.size()) {
            records[i].path = devices[i].path;
            records[i].address = devices[i].address;
        }
        records[i].status = RunStatus::Interrupted;
        records[i].reason = RunReason::Interrupted;
        records[i].exit = SignalExitStatus(signo);
        if (searched) records[i].step = DISCOVERY_STEP;
        records[i].firmwareSha256 = run.firmwareSha256;
    }
    return records;
}

// A command that ends before any device's run: with --json one result record without a device says why
// (with the devices that fit an ambiguous selection), and the log file, when open, keeps it; the message
// itself is on standard error.
int EndBeforeRuns(bool json, RunOutput& log, RunReason reason, const RunSettings& run,
                  const std::vector<FoundDevice>& candidates = std::vector<FoundDevice>()) {
    const int exit = ReasonExit(reason);
    RunRecord record;
    record.reason = reason;
    record.exit = exit;
    record.status = exit == EXIT_REFUSED ? RunStatus::Refused : RunStatus::Failed;
    record.firmwareSha256 = run.firmwareSha256;
    for (const FoundDevice& device : candidates) {
        record.candidates.emplace_back();
        record.candidates.back().path = device.path;
        record.candidates.back().address = device.address;
    }
    log.Result(record);
    if (json) MakeJsonOutput(stdout)->Result(record);
    return exit;
}

// The log file's failed write, on standard error and in the exit status.
int WithLogProblem(const char* name, const RunOutput* log, const std::string& path, int status) {
    const std::string problem = log ? log->WriteProblem() : std::string();
    if (problem.empty()) return status;
    std::fprintf(stderr, "kestrove-cli %s: the log %s could not be written to the end: %s\n", name,
                 TerminalSafe(path).c_str(), problem.c_str());
    return status == EXIT_OK ? EXIT_OUTPUT_FAILED : status;
}

// The firmware file that was meant, read once before anything is sent to a device: the digest is of the
// bytes every run loads. False when it was refused (said on standard error).
// Ok, or why it was refused.
RunReason ReadFirmware(const char* name, const DeviceCommandOptions& options, RunSettings& run) {
    const std::string program = std::string("kestrove-cli ") + name;
    run.firmware = ReadFirmwareFile(run.firmwarePath);
    const DigestCheck digest =
        CheckFirmwareDigest(run.firmwarePath, *run.firmware, options.digest, program.c_str(), stderr);
    run.firmwareSha256 = digest.actual;
    Session().FirmwareRead(digest.actual);
    return digest.passed ? RunReason::Ok : digest.reason;
}

// The files the command writes, checked before any device is touched. False when one was refused (said on
// standard error): no recording is written either.
bool CheckWrittenFiles(const char* name, const DeviceCommandOptions& options, const std::vector<std::string>& read) {
    std::vector<WrittenFile> written;
    if (!Session().RecordPath().empty()) written.push_back({"--record", Session().RecordPath(), WriteKind::Replace});
    if (options.logGiven) written.push_back({"--log", options.logPath, WriteKind::Append});
    if (WrittenFilesAllowed(name, written, read)) return true;
    Session().DropRecording();
    return false;
}

// --log FILE among the outputs (log: it, to ask for its failed writes). False when it cannot be opened.
bool OpenLog(const char* name, const DeviceCommandOptions& options, RunOutputs& outputs, const RunOutput*& log) {
    if (!options.logGiven) return true;
    std::string error;
    std::unique_ptr<RunOutput> file = MakeLogFileOutput(options.logPath, error);
    if (!file) {
        std::fprintf(stderr, "kestrove-cli %s: cannot append to the log: %s\n", name, TerminalSafe(error).c_str());
        Session().DropRecording();
        return false;
    }
    log = file.get();
    outputs.Add(std::move(file));
    return true;
}

// The file that cannot be read, said as the Upgrade command says it, before any device is asked.
void SayUnreadable(const RunSettings& run) {
    if (PathLengthInCharacters(run.firmwarePath) < 3) {
        std::fprintf(stderr, "Please select a hex file first!\n");
        return;
    }
    std::fprintf(stderr, "Unable to open hex file!\n%s\n",
                 TerminalSafe(FirmwareOpenProblemLine(run.firmwarePath, run.firmware->problem)).c_str());
}

// The command once its files to write are open: settings, firmware file, devices, runs.
int RunWithOutputs(const char* name, const DeviceCommandOptions& options, const std::string& settingsPath,
                   RunSettings& run, RunOutputs& outputs) {
    DeviceCriteria criteria;
    std::string settingsProblem;
    if (!Session().ReadSettings(settingsPath, criteria.vendorId, criteria.productId, criteria.usagePage, criteria.usage,
                                settingsProblem)) {
        std::fprintf(stderr, "%s\n%s: %s\n", SETTINGS_FAILURE_MESSAGE, TerminalSafe(settingsPath).c_str(),
                     TerminalSafe(settingsProblem).c_str());
        return EndBeforeRuns(options.json, outputs, RunReason::SettingsUnreadable, run);
    }
    unsigned reconnectTimeoutS = DEFAULT_RECONNECT_TIMEOUT_S;
    if (!Session().ReadReconnectTimeout(settingsPath, reconnectTimeoutS, settingsProblem)) {
        std::fprintf(stderr, "kestrove-cli %s: %s: %s\n", name, TerminalSafe(settingsPath).c_str(),
                     TerminalSafe(settingsProblem).c_str());
        return EndBeforeRuns(options.json, outputs, RunReason::SettingsUnreadable, run);
    }
    if (options.reconnectTimeoutS != 0) reconnectTimeoutS = options.reconnectTimeoutS;
    Selection selection = options.selection;
    for (std::string& address : selection.addresses)
        if (!NormalizeAddress(address, address)) {
            std::fprintf(stderr, "kestrove-cli %s: '%s' is not a Bluetooth address (twelve hex digits)\n", name,
                         TerminalSafe(address).c_str());
            return EndBeforeRuns(options.json, outputs, RunReason::UsageError, run);
        }

    const RunReason refused = ReadFirmware(name, options, run);
    outputs.Firmware(run.firmwarePath, run.firmwareSha256);
    if (refused != RunReason::Ok) return EndBeforeRuns(options.json, outputs, refused, run);
    if (!run.firmware->readable) {
        SayUnreadable(run);
        return EndBeforeRuns(options.json, outputs, RunReason::FileUnreadable, run);
    }
    run.reconnectTimeoutMs = reconnectTimeoutS * 1000;
    run.askBluez = Session().AsksBluez();
    run.nodeAddress = [](const std::string& path) { return Session().NodeBluetoothAddress(path); };

    std::string error;
    std::shared_ptr<HidPlatform> platform = Session().Platform(error);
    if (!platform) {
        std::fprintf(stderr, "kestrove-cli %s: %s\n", name, error.c_str());
        return EndBeforeRuns(options.json, outputs, RunReason::HidUnavailable, run);
    }
    // A reader that goes away (a closed pipe) must not end the process in the middle of an upgrade.
    IgnoreBrokenPipes();
    // An upgrade or a check is stopped safely, never cut: from the program's start on, a signal is noted,
    // and becomes each run's stop request, so a device in its fast update mode is always sent the leave
    // request. One received before the search ends the command without asking any device.
    StopSignals& signals = CommandStopSignals();
    std::vector<FoundDevice> found, chosen;
    SelectionFailure failure;
    int selected = EXIT_OK;
    const bool searched = !signals.Received();
    if (searched) {
        if (!FindMatchingDevices(*platform, criteria, found)) {
            std::fprintf(stderr, "kestrove-cli %s: the HID interfaces cannot be enumerated\n", name);
            return EndBeforeRuns(options.json, outputs, RunReason::HidUnavailable, run);
        }
        selected = SelectDevices(found, selection, chosen, error, &failure);
    }
    if (const int signo = signals.Received()) {
        if (selected != EXIT_OK) chosen.clear();
        const std::vector<RunRecord> records = InterruptedRecords(chosen, signo, run, searched);
        outputs.Add(StandardOutput(options, records.size()));
        for (const RunRecord& record : records) outputs.Result(record);
        outputs.Summary(records);
        return SignalExitStatus(signo);
    }
    if (selected != EXIT_OK) {
        std::fprintf(stderr,
                     "kestrove-cli %s: %s\n(%s: vendor %04X, product %04X, usage page %04X, usage %04X; "
                     "`kestrove-cli devices` lists the HID interfaces of this machine)\n",
                     name, error.c_str(), TerminalSafe(settingsPath).c_str(), criteria.vendorId, criteria.productId,
                     criteria.usagePage, criteria.usage);
        if (!failure.ambiguous) return EndBeforeRuns(options.json, outputs, RunReason::NoDevice, run);
        return EndBeforeRuns(options.json, outputs, RunReason::AmbiguousDevice, run, failure.candidates);
    }

    for (const FoundDevice& device : chosen)
        if (device.openError == EBUSY)
            std::fprintf(stderr,
                         "kestrove-cli %s: %s is in use by another Kestrove program (the window or another "
                         "kestrove-cli); end it first\n",
                         name, device.path.c_str());

    outputs.Add(StandardOutput(options, chosen.size()));
    const std::vector<RunRecord> records =
        RunDevices(*platform, criteria, chosen, options.kind, run, outputs, &signals);
    outputs.Summary(records);
    // Every run's record carries its own status, 128 + N for one that a signal stopped: the command's
    // status is theirs, so a run finished in spite of a signal (its commit had started) keeps its own.
    const int signo = signals.Received();
    return records.empty() && signo ? SignalExitStatus(signo) : CombinedExit(records);
}

}  // namespace

int RunDeviceCommand(const char* name, const DeviceCommandOptions& options) {
    const std::string settingsPath =
        options.settingsPath.empty() ? Session().DefaultSettingsPath() : options.settingsPath;
    RunSettings run = options.run;
    run.firmwarePath = Session().FirmwarePath(run.firmwarePath);
    // The files written come first: the log then keeps whatever the command decides.
    std::vector<std::string> read = ChecksumFiles(run.firmwarePath);
    read.push_back(run.firmwarePath);
    read.push_back(settingsPath);
    RunOutputs outputs;  // the log file alone until the runs begin
    if (!CheckWrittenFiles(name, options, read))
        return EndBeforeRuns(options.json, outputs, RunReason::OutputRefused, run);
    const RunOutput* log = nullptr;
    if (!OpenLog(name, options, outputs, log))
        return EndBeforeRuns(options.json, outputs, RunReason::OutputRefused, run);
    const int status = RunWithOutputs(name, options, settingsPath, run, outputs);
    return WithLogProblem(name, log, options.logPath, status);
}

}  // namespace kestrove::cli
