#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/cli_command.h"

namespace kestrove::cli {

static std::vector<CliCommand>& Commands() {
    static std::vector<CliCommand> commands;
    return commands;
}

bool RegisterCliCommand(const CliCommand& command) {
    Commands().push_back(command);
    return true;
}

static void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: kestrove-cli COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& c : Commands()) std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
}

}  // namespace kestrove::cli

int main(int argc, char** argv) {
    using namespace kestrove::cli;
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const auto& c : Commands())
        if (!std::strcmp(c.name, argv[1])) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "kestrove-cli: unknown command '%s'\n\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
