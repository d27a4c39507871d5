// SPDX-License-Identifier: MIT
#include "cli/cli_command.h"

// Hands the arguments to RunCommandLine and exits with its result.
int main(int argc, char** argv) { return kestrove::cli::RunCommandLine(argc, argv); }
