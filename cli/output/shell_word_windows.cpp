// SPDX-License-Identifier: MIT
// On Windows the words are cmd.exe's: a path pasted into a command prompt or a batch file is one argument
// there, with its & and the rest as they are.
#include "cli/output/shell_word.h"

namespace kestrove::cli {

std::string ShellWord(const std::string& text) { return CmdWord(text); }

}  // namespace kestrove::cli
