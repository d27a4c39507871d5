// SPDX-License-Identifier: MIT
#include "cli/commands/session.h"

#include <cstdio>
#include <mutex>

#include "cli/commands/cli_command.h"
#include "cli/output/output_capture.h"
#include "cli/platform/cli_platform.h"
#include "cli/runs/exit_codes.h"
#include "io/terminal_text.h"
#include "io/written_file.h"
#include "kestrove_version.h"
#include "os/paths.h"
#include "os/read_only_file.h"
#include "record/recording.h"
#include "record/recording_platform.h"
#include "settings/settings.h"
#include "shell/process_state.h"

namespace kestrove::cli {

namespace {

// Supplies a command with its platform, settings and firmware path, either straight from this
// machine or through a session that also keeps what was asked. Commands reach the active one
// through Session(), which reads a pointer shared by the whole process; SessionScope swaps that
// pointer and puts it back. RunRecorded ties this together: it checks the target path, runs the
// command under a RecordingSession with its output captured, then gathers the logged operations
// and saves the recording. The recording is filled in as the command calls the session, so it must
// outlive that session.
class MachineSession : public CommandSession {
public:
    std::shared_ptr<HidPlatform> Platform(std::string& error) override { return CreateCliPlatform(error); }
    std::string DefaultSettingsPath() override { return kestrove::DefaultSettingsPath(); }
    bool ReadSettings(const std::string& path, uint16_t& vendorId, uint16_t& productId, uint16_t& usagePage,
                      uint16_t& usage, std::string& problem) override {
        // Warnings are printed only after a successful read, and do not change the result.
        if (!kestrove::ReadSettings(path, vendorId, productId, usagePage, usage, problem)) return false;
        for (const std::string& warning : SettingsWarnings(path))
            std::fprintf(stderr, "kestrove-cli: %s: %s\n", TerminalSafe(path).c_str(), TerminalSafe(warning).c_str());
        return true;
    }
    std::string FirmwarePath(const std::string& path) override { return path; }
    std::vector<std::string> UdevRuleFolders() override { return CliUdevRuleFolders(); }
    bool AsksBluez() override { return true; }
    std::string NodeBluetoothAddress(const std::string& path) override { return CliNodeBluetoothAddress(path); }
    bool ReadReconnectTimeout(const std::string& path, unsigned& seconds, std::string& problem) override {
        return kestrove::ReadReconnectTimeout(path, seconds, problem);
    }
};

MachineSession machine;
// Guards the pointer below, not the session it points to.
std::mutex currentLock;
CommandSession* current = &machine;

// This machine, with what the command asks of it kept for the recording.
class RecordingSession : public CommandSession {
public:
    // Keeps a reference to recording and writes into it during the run, while operations collect
    // in a separate log shared with the platforms handed out.
    RecordingSession(record::Recording& recording, std::string path)
        : recording_(recording), path_(std::move(path)), log_(std::make_shared<record::OperationLog>()) {}

    std::shared_ptr<HidPlatform> Platform(std::string& error) override {
        std::shared_ptr<HidPlatform> inner = machine.Platform(error);
        if (!inner) return nullptr;
        // Ties the real platform to the recorder wrapped around it, so that both live equally
        // long. inner is declared first because members are initialised in that order, and
        // recording is built from *inner.
        struct Both {
            Both(std::shared_ptr<HidPlatform> platform, std::shared_ptr<record::OperationLog> log)
                : inner(std::move(platform)), recording(*inner, std::move(log)) {}
            std::shared_ptr<HidPlatform> inner;
            record::RecordingPlatform recording;
        };
        auto both = std::make_shared<Both>(inner, log_);
        // The pointer returned addresses the recorder but shares ownership of the whole Both, so
        // the real platform stays alive as long as a caller holds it.
        return std::shared_ptr<HidPlatform>(both, &both->recording);
    }
    std::string DefaultSettingsPath() override { return machine.DefaultSettingsPath(); }
    bool ReadSettings(const std::string& path, uint16_t& vendorId, uint16_t& productId, uint16_t& usagePage,
                      uint16_t& usage, std::string& problem) override {
        // One entry is kept, so a later read overwrites the path, result and problem of an earlier
        // one.
        record::RecordedSettings& kept = recording_.settings;
        kept.path = path;
        kept.read = machine.ReadSettings(path, vendorId, productId, usagePage, usage, problem);
        kept.problem = kept.read ? "" : problem;
        if (kept.read) {
            kept.vendorId = vendorId;
            kept.productId = productId;
            kept.usagePage = usagePage;
            kept.usage = usage;
            // These two are not among the output parameters, so they are picked up after the read
            // has succeeded.
            kept.showDetails = ShowDetails.load();
            kept.ignoreLowBatLevel = IgnoreLowBatLevel.load();
        }
        return kept.read;
    }
    std::string FirmwarePath(const std::string& path) override {
        uint64_t size = 0;
        // Replaces the whole firmware entry, with an empty hash, so FirmwareRead has to come after
        // this call. The size is -1 when it cannot be told.
        recording_.firmware = {true, BaseNameOf(path), RegularFileSize(path, size) ? int64_t(size) : -1, ""};
        return path;
    }
    // Kept so that a replay can tell the recorded firmware file from another of the same name.
    void FirmwareRead(const std::string& sha256) override { recording_.firmware.sha256 = sha256; }

    // AsksBluez and NodeBluetoothAddress are not overridden here, so the base class answers apply:
    // false and an empty address.
    std::vector<std::string> UdevRuleFolders() override { return machine.UdevRuleFolders(); }
    // The recorded run waits as long as this machine's would, without BlueZ, so that it replays.
    bool ReadReconnectTimeout(const std::string& path, unsigned& seconds, std::string& problem) override {
        return machine.ReadReconnectTimeout(path, seconds, problem);
    }
    // Empty once the recording is dropped, as for a command that is not recorded.
    std::string RecordPath() override { return dropped_ ? std::string() : path_; }
    void DropRecording() override { dropped_ = true; }
    bool Dropped() const { return dropped_; }

    std::vector<record::Operation> Operations() const { return log_->Operations(); }

private:
    record::Recording& recording_;
    const std::string path_;
    bool dropped_ = false;
    std::shared_ptr<record::OperationLog> log_;
};

}  // namespace

// The lock is released on return, so the reference is good only while the session it names lives.
CommandSession& Session() {
    std::lock_guard<std::mutex> guard(currentLock);
    return *current;
}

// Scopes may nest: each remembers the session it displaced, so they must end in the reverse order
// of their start. The session passed in must outlive the scope.
SessionScope::SessionScope(CommandSession& session) {
    std::lock_guard<std::mutex> guard(currentLock);
    previous_ = current;
    current = &session;
}

SessionScope::~SessionScope() {
    std::lock_guard<std::mutex> guard(currentLock);
    current = previous_;
}

int RunRecorded(const std::string* recordPath, const std::vector<std::string>& arguments,
                const std::function<int()>& run, const std::function<void()>& refused) {
    if (!recordPath) return run();
    std::string error;
    // An empty path is shown as a pair of quotes, so that the message still has something visible
    // in its place.
    const std::string shown = recordPath->empty() ? "''" : TerminalSafe(*recordPath);
    if (!CheckWrittenFile(*recordPath, WriteKind::Replace, error)) {
        std::fprintf(stderr, "kestrove-cli: --record %s cannot be written: %s\n", shown.c_str(),
                     TerminalSafe(error).c_str());
        if (refused) refused();
        return EXIT_USAGE;
    }
    record::Recording recording;
    recording.program = "kestrove-cli";
    recording.programVersion = KESTROVE_VERSION;
    recording.recordedAt = record::UtcNowText();
    recording.arguments = arguments;
    RecordingSession session(recording, *recordPath);
    int status;
    std::string outputProblem;
    {
        // Both objects end with this block, also when run throws: the capture first, then the
        // scope, which makes the previous session current again.
        SessionScope scope(session);
        OutputCapture output(true);  // the run is shown as it goes, and kept
        status = run();
        // Taken before anything below is printed, so the messages about the recording itself are
        // not part of the recorded output.
        recording.output = output.Finish();
        outputProblem = output.WriteProblem();
    }
    // Stored before status can be changed below, so an output failure of this run does not enter
    // the recording.
    recording.exitStatus = status;  // the command's own, which a replay gives again
    if (!outputProblem.empty()) {
        std::fprintf(stderr, "kestrove-cli: standard output could not be written to the end: %s\n",
                     outputProblem.c_str());
        // Only success is replaced; a command that already failed keeps its own status.
        if (status == EXIT_OK) status = EXIT_OUTPUT_FAILED;
    }
    // Comes after the output check, so a dropped recording still reports an output failure.
    if (session.Dropped()) return status;  // said by the command
    recording.operations = session.Operations();
    // Set only here, once the run has returned and its operations are in place.
    recording.finished = true;
    if (!record::SaveRecording(*recordPath, recording, error)) {
        std::fprintf(stderr, "kestrove-cli: the recording was not written to %s: %s\n", shown.c_str(),
                     TerminalSafe(error).c_str());
        // As with the output, a failed save turns only a success into a failure.
        return status == EXIT_OK ? EXIT_OUTPUT_FAILED : status;
    }
    std::fprintf(stderr, "kestrove-cli: %zu operations recorded in %s\n", recording.operations.size(), shown.c_str());
    return status;
}

}  // namespace kestrove::cli
