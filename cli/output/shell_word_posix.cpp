// SPDX-License-Identifier: MIT
// On POSIX the words are a POSIX shell's.
#include "cli/output/shell_word.h"

namespace kestrove::cli {

std::string ShellWord(const std::string& text) { return PosixShellWord(text); }

}  // namespace kestrove::cli
