// SPDX-License-Identifier: MIT
// The folder of the running program's file (UTF-8), with a trailing separator ('/' on POSIX, '\' on
// Windows); empty when the system cannot tell.
#pragma once

#include <string>

namespace kestrove {

std::string ProgramFolder();

// Whether c separates folders in a path of this system.
bool IsPathSeparator(char c);

}  // namespace kestrove
