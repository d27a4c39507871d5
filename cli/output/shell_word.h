// SPDX-License-Identifier: MIT
// A path or a value printed so that it can be pasted back into a command line of the system's shell.
#pragma once

#include <string>

namespace kestrove::cli {

// text as one word of this system's command line: PosixShellWord on POSIX, CmdWord on Windows (the build
// picks the half).
std::string ShellWord(const std::string& text);

// text as one word of a POSIX shell: as it is when it holds only characters no shell treats specially,
// otherwise in single quotes ("'/dev/hidraw1#HID#vid_0a5c&pid_4502&col02'", a quote as '\'').
std::string PosixShellWord(const std::string& text);

// text as one word of a cmd.exe command line, as a program's C runtime splits it: as it is when it holds
// only characters cmd and the runtime leave alone, otherwise in double quotes, inside which cmd takes &, |,
// <, > and ^ as they are ("\"\\\\?\\hid#vid_0a5c&pid_4502&col02#...\""); a double quote as \", and the
// backslashes before one or before the closing quote doubled.
std::string CmdWord(const std::string& text);

}  // namespace kestrove::cli
