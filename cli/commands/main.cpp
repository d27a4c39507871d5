// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "cli/commands/cli_command.h"
#include "os/program_arguments.h"
#include "os/terminal.h"

// Turns the process arguments into a null-terminated argv and returns RunCommandLine's status as
// the exit status.
int main(int argc, char** argv) {
    kestrove::UseUtf8Console();
    std::vector<std::string> arguments = kestrove::ProgramArguments(argc, argv);
    std::vector<char*> pointers;
    // These point into arguments, which must stay unresized until the call returns.
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return kestrove::cli::RunCommandLine(static_cast<int>(arguments.size()), pointers.data());
}
