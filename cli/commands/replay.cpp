// SPDX-License-Identifier: MIT
// kestrove-cli replay FILE [--hex FILE] [--list | --show]: runs a recorded kestrove-cli command again against the
// recording instead of a device, prints its output, and says where the run differs from the recorded one.
// The replay touches nothing but the recording and the firmware file: the command runs on the replay
// platform alone, without the options that write files (cli/commands/replay_command.h).
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"
#include "cli/commands/replay_command.h"
#include "cli/commands/session.h"
#include "cli/output/output_capture.h"
#include "cli/output/shell_word.h"
#include "image/firmware_image.h"
#include "io/sha256.h"
#include "io/terminal_text.h"
#include "os/paths.h"
#include "os/read_only_file.h"
#include "record/recording.h"
#include "record/replay_driver.h"
#include "shell/process_state.h"

namespace kestrove::cli {
namespace {

constexpr int EXIT_SAME = 0;
constexpr int EXIT_DIFFERENT = 1;

struct Options {
    std::string file, hex;
    bool list = false;
    bool show = false;
};

// The recorded run's settings and firmware, and the replay platform for its calls.
class ReplaySession : public CommandSession {
public:
    ReplaySession(record::ReplayPlatform& platform, const record::Recording& recording, const std::string& hex)
        : platform_(platform), recording_(recording), hex_(hex) {}

    std::shared_ptr<HidPlatform> Platform(std::string&) override {
        return std::shared_ptr<HidPlatform>(std::shared_ptr<void>(), &platform_);  // not owned
    }
    std::string DefaultSettingsPath() override { return recording_.settings.path; }
    // As the recorded run read them, the flags the settings carry included.
    bool ReadSettings(const std::string&, uint16_t& vendorId, uint16_t& productId, uint16_t& usagePage, uint16_t& usage,
                      std::string& problem) override {
        const record::RecordedSettings& s = recording_.settings;
        if (!s.read) {
            problem = s.problem;
            return false;
        }
        vendorId = s.vendorId;
        productId = s.productId;
        usagePage = s.usagePage;
        usage = s.usage;
        ShowDetails = s.showDetails;
        IgnoreLowBatLevel = s.ignoreLowBatLevel;
        return true;
    }
    // Never the path the recording names: the file given with --hex or found beside the recording.
    std::string FirmwarePath(const std::string&) override { return hex_; }
    // The machine's udev rules are not looked at.
    std::vector<std::string> UdevRuleFolders() override { return {}; }

private:
    record::ReplayPlatform& platform_;
    const record::Recording& recording_;
    const std::string hex_;
};

bool Exists(const std::string& path, int64_t& size) {
    uint64_t bytes = 0;
    if (!RegularFileSize(path, bytes)) return false;
    size = static_cast<int64_t>(bytes);
    return true;
}

// --hex, else the recorded file's name beside the recording, else nothing.
std::string FindFirmware(const Options& options, const record::Recording& recording) {
    if (!options.hex.empty() || !recording.firmware.present) return options.hex;
    const std::string folder = options.file.substr(0, options.file.size() - BaseNameOf(options.file).size());
    const std::string beside = folder + recording.firmware.name;
    int64_t size = 0;
    return Exists(beside, size) ? beside : "";
}

// " (SHA-256 ...)" of the recorded file, empty when the recording does not keep it.
std::string RecordedDigestText(const record::Recording& recording) {
    return recording.firmware.sha256.empty() ? std::string() : " (SHA-256 " + recording.firmware.sha256 + ")";
}

// The firmware file is the recorded one when the recording keeps its digest; false, said on standard
// error, when it is another file (or cannot be read to tell).
bool IsRecordedFirmware(const std::string& hex, const record::Recording& recording) {
    if (recording.firmware.sha256.empty()) return true;  // a recording made before digests were kept
    std::string digest, problem;
    if (!FileSha256(hex, HEX_FILE_MAX_BYTES, digest, problem)) {
        std::fprintf(stderr, "kestrove-cli replay: %s: %s\n", TerminalSafe(hex).c_str(), TerminalSafe(problem).c_str());
        return false;
    }
    if (digest == recording.firmware.sha256) return true;
    std::fprintf(stderr,
                 "kestrove-cli replay: %s is not the recorded firmware file: its SHA-256 differs\n"
                 "  recorded %s\n  this     %s\ngive the recorded file with --hex FILE\n",
                 TerminalSafe(hex).c_str(), recording.firmware.sha256.c_str(), digest.c_str());
    return false;
}

// The recorded command line, its settings and firmware file, and what it printed.
int Show(const record::Recording& recording) {
    std::string line = TerminalSafe(recording.program);
    for (const std::string& word : recording.arguments) line += " " + ShellWord(TerminalSafe(word));
    std::printf("recorded by %s %s at %s\ncommand: %s\n", TerminalSafe(recording.program).c_str(),
                TerminalSafe(recording.programVersion).c_str(), TerminalSafe(recording.recordedAt).c_str(),
                line.c_str());
    const record::RecordedSettings& s = recording.settings;
    if (s.read)
        std::printf(
            "settings: %s: vendor 0x%04x product 0x%04x usage page 0x%04x usage 0x%04x, ShowDetails %d, "
            "IgnoreLowBatLevel %d\n",
            TerminalSafe(s.path).c_str(), s.vendorId, s.productId, s.usagePage, s.usage, s.showDetails,
            s.ignoreLowBatLevel);
    else
        std::printf("settings: %s: not read: %s\n", TerminalSafe(s.path).c_str(), TerminalSafe(s.problem).c_str());
    const record::RecordedFirmware& f = recording.firmware;
    if (f.present)
        std::printf("firmware: %s, %lld bytes, SHA-256 %s\n", TerminalSafe(f.name).c_str(),
                    static_cast<long long>(f.size), f.sha256.empty() ? "not recorded" : f.sha256.c_str());
    else
        std::printf("firmware: none\n");
    std::printf("operations: %zu\n", recording.operations.size());
    if (!recording.finished) {
        std::printf("the recorded run did not finish\n");
        return EXIT_SAME;
    }
    std::printf("exit status: %d\noutput:\n", recording.exitStatus);
    std::fputs(TerminalSafeLines(recording.output).c_str(), stdout);
    if (!recording.output.empty() && recording.output.back() != '\n') std::fputc('\n', stdout);
    return EXIT_SAME;
}

std::string WithoutTimeAtStart(const std::string& line) {
    if (line.size() < 11 || line[2] != ':' || line[5] != ':' || line.compare(8, 3, "   ") != 0) return line;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (line[i] < '0' || line[i] > '9') return line;
    return line.substr(11);
}

// A row of the device commands' summary ends with the run's seconds, a time like the prefixes: left out.
std::string WithoutRunSeconds(const std::string& line) {
    const size_t end = line.find_last_not_of("0123456789.");
    if (end == std::string::npos || end + 1 == line.size() || line[end] != ' ') return line;
    for (const char* result : {" upgraded ", " unconfirmed ", " failed ", " refused ", " ready "})
        if (line.find(result) != std::string::npos && line.find(result) + std::strlen(result) > line.size() - 20)
            return line.substr(0, line.find_last_not_of(' ', end) + 1);
    return line;
}

// "%H:%M:%S   text" as "text"; after a device's address ("001A7DDA7113  %H:%M:%S   text") the address stays.
std::string WithoutTimePrefix(const std::string& line) {
    constexpr size_t ADDRESS_COLUMNS = 14;  // twelve digits, two blanks
    if (line.size() > ADDRESS_COLUMNS && line.compare(12, 2, "  ") == 0) {
        const std::string row = WithoutRunSeconds(line);
        if (row.size() != line.size()) return row;
        const std::string rest = line.substr(ADDRESS_COLUMNS);
        const std::string untimed = WithoutTimeAtStart(rest);
        if (untimed.size() != rest.size()) return line.substr(0, ADDRESS_COLUMNS) + untimed;
    }
    return WithoutTimeAtStart(line);
}

// A JSON line (--json) without its times: the time of a log line, the seconds of a result.
std::string WithoutJsonTimes(std::string line) {
    static const std::string LINE = "\"line\":\"", SECONDS = "\"seconds\":";
    size_t at = line.find(LINE);
    if (at != std::string::npos) {
        at += LINE.size();
        const std::string rest = line.substr(at), untimed = WithoutTimeAtStart(rest);
        if (untimed.size() != rest.size()) line = line.substr(0, at) + untimed;
    }
    at = line.find(SECONDS);
    if (at != std::string::npos) {
        at += SECONDS.size();
        const size_t end = line.find_first_not_of("0123456789.e+-", at);
        line.erase(at, (end == std::string::npos ? line.size() : end) - at);
    }
    return line;
}

std::vector<std::string> ComparableLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        lines.push_back(line.compare(0, 1, "{") == 0 ? WithoutJsonTimes(line) : WithoutTimePrefix(line));
        from = end + 1;
    }
    return lines;
}

// The device a line of output is about: the address a text line starts with, or a JSON line's first
// field; empty for the lines of the command as a whole.
std::string DeviceOfLine(const std::string& line) {
    constexpr size_t ADDRESS_LENGTH = 12;
    static const std::string JSON_START = "{\"address\":\"";
    if (line.compare(0, JSON_START.size(), JSON_START) == 0)
        return line.substr(JSON_START.size(), line.find('"', JSON_START.size()) - JSON_START.size());
    if (line.size() > ADDRESS_LENGTH + 2 && line.compare(ADDRESS_LENGTH, 2, "  ") == 0 && line[0] != ' ')
        return line.substr(0, ADDRESS_LENGTH);
    return std::string();
}

struct NumberedLine {
    size_t number;  // from 1
    std::string text;
};

// The lines of each device, and those of the command as a whole, in their order. Devices run at once,
// so how their lines interleave is a matter of timing, not of what the runs did.
std::map<std::string, std::vector<NumberedLine>> LinesByDevice(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<NumberedLine>> byDevice;
    for (size_t i = 0; i < lines.size(); ++i) byDevice[DeviceOfLine(lines[i])].push_back({i + 1, lines[i]});
    return byDevice;
}

// False (with a line on standard error) when the outputs differ, time prefixes and the interleaving of
// the devices' lines aside.
bool SameOutput(const std::string& recorded, const std::string& replayed) {
    auto a = LinesByDevice(ComparableLines(recorded)), b = LinesByDevice(ComparableLines(record::AsStored(replayed)));
    for (const auto& [device, lines] : b) a[device];  // a device only the replay has
    const NumberedLine none{0, "(no more lines)"};
    std::optional<std::pair<NumberedLine, NumberedLine>> first;
    for (const auto& [device, was] : a) {
        const std::vector<NumberedLine>& now = b[device];
        for (size_t i = 0; i < was.size() || i < now.size(); ++i) {
            const NumberedLine& x = i < was.size() ? was[i] : none;
            const NumberedLine& y = i < now.size() ? now[i] : none;
            if (x.text == y.text) continue;
            const size_t at = x.number ? x.number : y.number;
            if (!first || at < (first->first.number ? first->first.number : first->second.number)) first = {{x, y}};
            break;
        }
    }
    if (!first) return true;
    const NumberedLine& x = first->first;
    const NumberedLine& y = first->second;
    std::fprintf(stderr, "replay: the output differs at line %zu:\n  recorded: %s\n  replayed: %s\n",
                 x.number ? x.number : y.number, TerminalSafe(x.text).c_str(), TerminalSafe(y.text).c_str());
    return false;
}

// Every text of a recording is printed through TerminalSafe: a recording is a file from elsewhere.
int List(const record::Recording& recording) {
    std::printf("%s %s, %s: %zu operations\n", TerminalSafe(recording.program).c_str(),
                TerminalSafe(recording.programVersion).c_str(), TerminalSafe(recording.recordedAt).c_str(),
                recording.operations.size());
    for (size_t i = 0; i < recording.operations.size(); ++i) {
        const record::Operation& op = recording.operations[i];
        std::printf("%6zu  t%u  %10.3f ms  %s -> %s\n", i, op.thread, op.atUs / 1000.0,
                    TerminalSafe(record::DescribeRequest(op)).c_str(),
                    TerminalSafe(record::DescribeResult(op)).c_str());
    }
    return EXIT_SAME;
}

int Run(const Options& options) {
    record::Recording recording;
    std::string error;
    if (!record::LoadRecording(options.file, recording, error)) {
        std::fprintf(stderr, "kestrove-cli replay: %s\n", TerminalSafe(error).c_str());
        return EXIT_USAGE;
    }
    if (options.list) return List(recording);
    if (options.show) return Show(recording);
    if (recording.program != "kestrove-cli" || recording.arguments.empty()) {
        std::fprintf(stderr,
                     "kestrove-cli replay: %s was recorded by %s, not by a kestrove-cli command; --list shows its "
                     "operations\n",
                     TerminalSafe(options.file).c_str(), TerminalSafe(recording.program).c_str());
        return EXIT_USAGE;
    }
    ReplayCommand command;
    if (!MakeReplayCommand(recording.arguments, command, error)) {
        std::fprintf(stderr, "kestrove-cli replay: %s: %s\n", TerminalSafe(options.file).c_str(),
                     TerminalSafe(error).c_str());
        return EXIT_USAGE;
    }
    for (const std::string& dropped : command.dropped)
        std::fprintf(stderr, "replay: left out of the recorded command: %s (a replay writes no file)\n",
                     TerminalSafe(dropped).c_str());
    const std::string hex = command.needsFirmware ? FindFirmware(options, recording) : std::string();
    if (command.needsFirmware && hex.empty()) {
        const std::string name = recording.firmware.present
                                     ? " (" + TerminalSafe(recording.firmware.name) + " is not beside the recording)"
                                     : std::string();
        std::fprintf(stderr,
                     "kestrove-cli replay: the recorded command reads a firmware file%s: give it with --hex FILE%s\n",
                     name.c_str(), RecordedDigestText(recording).c_str());
        return EXIT_USAGE;
    }
    if (command.needsFirmware && !IsRecordedFirmware(hex, recording)) return EXIT_USAGE;
    int64_t size = -1;
    if (recording.firmware.present && !hex.empty() && Exists(hex, size) && size != recording.firmware.size)
        std::fprintf(stderr, "replay: %s has %lld bytes; the recorded firmware file had %lld\n",
                     TerminalSafe(hex).c_str(), static_cast<long long>(size),
                     static_cast<long long>(recording.firmware.size));

    std::vector<std::string> words = {"kestrove-cli"};
    words.insert(words.end(), command.arguments.begin(), command.arguments.end());
    struct Attempt {
        std::string output;
        int status = 0;
    };
    std::vector<Attempt> attempts;
    int kept = 0;
    // One list of operations for every attempt; the recording keeps none.
    const auto operations = std::make_shared<const std::vector<record::Operation>>(std::move(recording.operations));
    const record::ReplayOutcome outcome = record::ReplayRecording(
        operations,
        [&](record::ReplayPlatform& platform) {
            ResetProcessState();
            ReplaySession session(platform, recording, hex);
            SessionScope scope(session);
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            OutputCapture output(false);
            Attempt attempt;
            attempt.status = RunCommandLine(static_cast<int>(words.size()), argv.data());
            attempt.output = output.Finish();
            attempts.push_back(std::move(attempt));
        },
        [&](int attempt) { kept = attempt; });

    const Attempt& shown = attempts.at(kept);
    // What the command printed holds the recording's texts (paths, names): safe, as a recording's every text.
    std::fputs(TerminalSafeLines(shown.output).c_str(), stdout);
    std::fflush(stdout);

    bool same = true;
    if (outcome.difference) {
        const record::ReplayDifference& d = *outcome.difference;
        std::fprintf(stderr, "replay: first difference at operation %zu (thread %u)\n  recorded: %s\n  asked:    %s\n",
                     d.index, d.thread, TerminalSafe(d.recorded).c_str(), TerminalSafe(d.asked).c_str());
        same = false;
    }
    if (recording.finished && !SameOutput(recording.output, shown.output)) same = false;
    if (recording.finished && shown.status != recording.exitStatus) {
        std::fprintf(stderr, "replay: exit status %d; the recorded run ended with %d\n", shown.status,
                     recording.exitStatus);
        same = false;
    }
    if (same)
        std::fprintf(stderr, "replay: all %zu operations replayed with no difference (%.3f s of recorded time)\n",
                     operations->size(), outcome.virtualUs / 1e6);
    if (outcome.attempts > 1 || outcome.reordered > 0)
        std::fprintf(stderr, "replay: %d attempts; %zu operations taken out of the recorded order after a stall\n",
                     outcome.attempts, outcome.reordered);
    return same ? EXIT_SAME : EXIT_DIFFERENT;
}

CliRun Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    AddFileArgument(command, "FILE", options->file, "a recording made with --record");
    command
        .add_option("--hex", options->hex,
                    "the firmware file of the recorded upgrade (default: the recorded "
                    "file's name beside the recording); refused when the recording keeps another SHA-256")
        ->type_name("FILE");
    command.add_flag("--list", options->list, "print the recorded operations instead of replaying them");
    command.add_flag("--show", options->show,
                     "print the recorded command line, settings, firmware file and output instead of replaying");
    return [options] { return Run(*options); };
}

const bool registered = RegisterCliCommand(
    {"replay", "run a recorded command again against its recording, without the device", Define,
     "Runs the recorded kestrove-cli command again; every call it makes to the HID devices is answered from\n"
     "the recording, in virtual time. Prints the command's output, then says whether the run asked for\n"
     "anything else than the recorded run (the first difference: operation, what was recorded, what was\n"
     "asked, reports as bytes) and whether its output and exit status are the recorded ones.\n"
     "Only upgrade, check and devices are replayed, on the recording alone: no device, no environment, no\n"
     "file written (--log and --record are left out, each named on standard error).\n"
     "The firmware file must be the recorded one: a recording keeps its SHA-256, and a file of another\n"
     "digest is refused.\n"
     "Exit status: 0 the whole recording replayed with no difference, 1 a difference, 2 usage error, a\n"
     "file that is not a recording, or a recorded command that replay does not run."});

}  // namespace
}  // namespace kestrove::cli
