// SPDX-License-Identifier: MIT
// The program's command-line arguments in UTF-8, the program's name first. On POSIX they are main's as
// given; on Windows main's are in the system's ANSI code page, so they are taken again from the UTF-16
// command line.
#pragma once

#include <string>
#include <vector>

namespace kestrove {

std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace kestrove
