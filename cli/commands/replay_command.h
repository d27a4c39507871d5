// SPDX-License-Identifier: MIT
// The command line a replay runs, made from the one a recording holds. A recording is a file people
// mail each other, so its command line is never trusted: only upgrade, check and devices are run, with
// the options that read and print; an option that writes a file (--log, --record) is left out and
// named, and anything else refuses the replay.
#pragma once

#include <string>
#include <vector>

namespace kestrove::cli {

struct ReplayCommand {
    std::vector<std::string> arguments;  // after the program's name, as the replay runs them
    std::vector<std::string> dropped;    // the options left out, with their values ("--log run.log")
    bool needsFirmware = false;          // the command reads a firmware file
};

// False with why set when the recorded command line is not replayed.
bool MakeReplayCommand(const std::vector<std::string>& recorded, ReplayCommand& command, std::string& why);

}  // namespace kestrove::cli
