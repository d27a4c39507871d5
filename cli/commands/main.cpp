// SPDX-License-Identifier: MIT
#include "cli/commands/cli_command.h"

int main(int argc, char** argv) { return kestrove::cli::RunCommandLine(argc, argv); }
