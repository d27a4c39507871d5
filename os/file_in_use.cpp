// SPDX-License-Identifier: MIT
#include "os/file_in_use.h"

namespace kestrove {

const char* const FILE_IN_USE_TEXT = "another program writes it: close that program, or wait until its copy ends";

}  // namespace kestrove
