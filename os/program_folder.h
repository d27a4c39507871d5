// SPDX-License-Identifier: MIT
// The folder of the running program's file (UTF-8), with a trailing separator ('/' on POSIX, '\' on
// Windows); empty when the system cannot tell.
#pragma once

#include <string>

#include "os/paths.h"  // IsPathSeparator

namespace kestrove {

std::string ProgramFolder();

}  // namespace kestrove
