// SPDX-License-Identifier: MIT
#include "cli/commands/replay_command.h"

#include <set>

#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

// What each replayed command may be given: options with a value, flags, and whether it takes FILE.hex.
struct Replayable {
    const char* name;
    // Names are stored with their dashes and without a value, as they are compared with the part
    // of a word before any equals sign.
    std::set<std::string> withValue, flags;
    bool firmware;
};

// The table is static, so the returned reference stays valid after the call. An unknown name still
// yields the first entry, because a reference must refer to something; callers have to test found
// before using it.
const Replayable& Find(const std::string& name, bool& found) {
    static const Replayable COMMANDS[] = {
        {"upgrade",
         {"--device", "--address", "--settings", "--sha256", "--reconnect-timeout"},
         {"--all", "--json", "-q", "--quiet", "--no-checksum-file", "--require-new-version", "--no-wait"},
         true},
        {"check",
         {"--device", "--address", "--settings", "--sha256"},
         {"--all", "--json", "-q", "--quiet", "--no-checksum-file"},
         true},
        {"devices", {"--device", "--address", "--settings"}, {"--all"}, false},
    };
    for (const Replayable& command : COMMANDS)
        if (name == command.name) {
            found = true;
            return command;
        }
    found = false;
    return COMMANDS[0];
}

// Options that write a file: left out of a replay.
const std::set<std::string> WRITING = {"--record", "--log"};

// The words that name kestrove-cli's commands never stand for a file in a replay.
const std::set<std::string> COMMAND_NAMES = {"upgrade", "check",     "devices", "inspect", "descriptor",
                                             "watch",   "udev-rule", "replay",  "help",    "write-sample"};

}  // namespace

// Walks the recorded words once and stops at the first one it cannot place. command is reset
// first, but after a refusal it may hold the words accepted so far, so use it only when the result
// is true.
bool MakeReplayCommand(const std::vector<std::string>& recorded, ReplayCommand& command, std::string& why) {
    command = ReplayCommand();
    bool found = false;
    // An empty command line is looked up as an empty name, which matches no entry, so recorded[0]
    // exists once found is true.
    const Replayable& replayable = Find(recorded.empty() ? std::string() : recorded[0], found);
    if (!found) {
        why = "the recorded command is not replayed: replay runs upgrade, check and devices only";
        return false;
    }
    command.needsFirmware = replayable.firmware;
    command.arguments.push_back(recorded[0]);
    size_t files = 0;
    for (size_t i = 1; i < recorded.size(); ++i) {
        const std::string& word = recorded[i];
        const size_t equals = word.find('=');
        // For "--sha256=ab" name is "--sha256" and no value follows; for "--sha256" the next word
        // is the value. Short options and plain words leave name empty, which is in none of the
        // sets.
        const std::string name = word.compare(0, 2, "--") == 0 ? word.substr(0, equals) : std::string();
        const bool valueFollows = !name.empty() && equals == std::string::npos;
        const bool hasNext = i + 1 < recorded.size();
        if (WRITING.count(name)) {
            command.dropped.push_back(valueFollows && hasNext ? word + " " + recorded[i + 1] : word);
            // The value is skipped too, or the loop would next take it for a firmware file.
            if (valueFollows) ++i;
        } else if (replayable.withValue.count(name)) {
            // A next word that starts with a dash is taken as another option, not as the value.
            if (valueFollows && (!hasNext || recorded[i + 1].compare(0, 1, "-") == 0)) {
                why = "the recorded option " + TerminalSafe(word) + " has no value";
                return false;
            }
            command.arguments.push_back(word);
            if (valueFollows) command.arguments.push_back(recorded[++i]);
        } else if ((replayable.flags.count(name) && equals == std::string::npos) || replayable.flags.count(word)) {
            // A long flag passes only bare: "--json=x" matches neither test and is refused below.
            // "-q" is matched as the whole word.
            command.arguments.push_back(word);
        } else if (word.size() > 1 && word[0] == '-') {
            why = "the recorded command line has " + TerminalSafe(word) + ", which replay does not run";
            return false;
        } else if (!replayable.firmware || ++files > 1 || COMMAND_NAMES.count(word)) {
            why = "the recorded command line has an argument replay does not run: " + TerminalSafe(word);
            return false;
        } else {
            // Reached at most once per command line, as the count above refuses a second file.
            command.arguments.push_back(word);
        }
    }
    return true;
}

}  // namespace kestrove::cli
