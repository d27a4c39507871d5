// SPDX-License-Identifier: MIT
// kestrove-demo's command line: one table of options for both of its windows, the Qt window (Linux) and the
// Win32 window (Windows). An option only the other window has is refused with a usage error naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_rig.h"

namespace kestrove::demo {

enum class DemoWindow { Qt, Win32 };

struct DemoArguments {
    bool headless = false;
    uint32_t latencyMs = DEMO_DEFAULT_LATENCY_MS;  // 0: the device runs on the virtual clock
    int timeoutS = 300;                            // --headless gives up after this
    std::string screenshotDir;                     // Qt: --headless's screenshots; empty: beside the program
    int stayS = 0;                                 // Win32: --headless keeps the finished window open this long
};

struct DemoParse {
    enum class Outcome { Run, Help, Bad };
    Outcome outcome = Outcome::Run;
    std::string problem;  // Bad: what was wrong, one line without the program's name
};

// arguments: without the program's name. Stops at the first argument that asks for help or is refused.
DemoParse ParseDemoArguments(const std::vector<std::string>& arguments, DemoWindow window, DemoArguments& args);

// That window's usage lines, each ending in a newline.
std::string DemoUsage(DemoWindow window);

// For main: parses argv into args, prints the help on standard output or the problem and the usage on
// standard error. Empty: run; otherwise the exit status (0 after the help, 2 after a refused argument).
std::optional<int> TakeDemoArguments(int argc, char** argv, DemoWindow window, DemoArguments& args);

}  // namespace kestrove::demo
