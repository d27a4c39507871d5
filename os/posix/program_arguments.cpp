// SPDX-License-Identifier: MIT
#include "os/program_arguments.h"

namespace kestrove {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace kestrove
