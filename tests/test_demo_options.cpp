// SPDX-License-Identifier: MIT
// kestrove-demo's command line on each of its windows: what each option sets, the values refused, the
// options of the other window only, and the usage lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/demo_options.h"

namespace kestrove::demo {
namespace {

// What a parse gives, as one line: the arguments it sets, "help", or the refusal.
std::string Result(const DemoParse& parse, const DemoArguments& args) {
    // Help and refusals leave the arguments out, so the tests don't depend on what a parse had set
    // before it stopped.
    if (parse.outcome == DemoParse::Outcome::Help) return "help";
    if (parse.outcome == DemoParse::Outcome::Bad) return "bad: " + parse.problem;
    // The flag prints as 0 or 1, and the brackets around the folder make an empty one visible.
    return "headless=" + std::to_string(args.headless) + " latency=" + std::to_string(args.latencyMs) +
           " timeout=" + std::to_string(args.timeoutS) + " dir=[" + args.screenshotDir +
           "] stay=" + std::to_string(args.stayS);
}

struct Case {
    std::vector<std::string> arguments;
    // The windows on which the same arguments must give the same result.
    std::vector<DemoWindow> windows;
    std::string result;
};

// These lists stand before CASES because its entries copy them while the file's globals are
// initialised in order.
const std::vector<DemoWindow> BOTH = {DemoWindow::Qt, DemoWindow::Win32};
const std::vector<DemoWindow> QT_ONLY = {DemoWindow::Qt};
const std::vector<DemoWindow> WIN32_ONLY = {DemoWindow::Win32};

// Arguments are taken from left to right: the first help or bad one decides, and a repeated option
// keeps its last value. Latency may be 0 but the timeout may not, and 1000000 is accepted where
// 1000001 is refused. A folder option takes whatever comes next, so "--headless" after it becomes
// the folder and the flag stays 0.
const Case CASES[] = {
    {{}, BOTH, "headless=0 latency=7 timeout=300 dir=[] stay=0"},
    {{"--headless", "--latency-ms", "0", "--timeout-s", "1000000"},
     BOTH,
     "headless=1 latency=0 timeout=1000000 dir=[] stay=0"},
    {{"--latency-ms", "12", "--latency-ms", "3"}, BOTH, "headless=0 latency=3 timeout=300 dir=[] stay=0"},
    {{"--headless", "--help"}, BOTH, "help"},
    {{"-h", "--bogus"}, BOTH, "help"},
    {{"--bogus", "--help"}, BOTH, "bad: bad argument '--bogus'"},
    {{"headless"}, BOTH, "bad: bad argument 'headless'"},
    {{"--timeout-s", "0"}, BOTH, "bad: bad argument '--timeout-s'"},
    {{"--latency-ms", "-1"}, BOTH, "bad: bad argument '--latency-ms'"},
    {{"--latency-ms", "7ms"}, BOTH, "bad: bad argument '--latency-ms'"},
    {{"--latency-ms", ""}, BOTH, "bad: bad argument '--latency-ms'"},
    {{"--latency-ms", "1000001"}, BOTH, "bad: bad argument '--latency-ms'"},
    {{"--headless", "--timeout-s"}, BOTH, "bad: bad argument '--timeout-s'"},
    {{"--screenshot-dir", "shots dir/"}, QT_ONLY, "headless=0 latency=7 timeout=300 dir=[shots dir/] stay=0"},
    {{"--screenshot-dir", "--headless"}, QT_ONLY, "headless=0 latency=7 timeout=300 dir=[--headless] stay=0"},
    {{"--screenshot-dir"}, QT_ONLY, "bad: bad argument '--screenshot-dir'"},
    {{"--stay-s", "5"}, QT_ONLY, "bad: '--stay-s' works with the Windows window only"},
    {{"--stay-s", "0", "--stay-s", "5"}, WIN32_ONLY, "headless=0 latency=7 timeout=300 dir=[] stay=5"},
    {{"--stay-s", "x"}, WIN32_ONLY, "bad: bad argument '--stay-s'"},
    {{"--screenshot-dir", "shots"}, WIN32_ONLY, "bad: '--screenshot-dir' works with the Linux window only"},
};

TEST(DemoOptions, WhatEachArgumentListGives) {
    // The expected lines spell out latency=7, so a changed default stops here with a clear reason
    // instead of failing many rows.
    ASSERT_EQ(DEMO_DEFAULT_LATENCY_MS, 7u) << "the table's defaults";
    for (const Case& c : CASES) {
        for (const DemoWindow window : c.windows) {
            std::string shown = window == DemoWindow::Qt ? "Qt:" : "Win32:";
            // Brackets keep an empty argument visible, as in "Qt: [--latency-ms] []".
            for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
            // New for each parse, so that values not given show their defaults and nothing carries
            // over from the previous list.
            DemoArguments args;
            // Result takes args by reference and starts only after the parse has returned, so it
            // sees the values just set.
            EXPECT_EQ(Result(ParseDemoArguments(c.arguments, window, args), args), c.result) << shown;
        }
    }
}

TEST(DemoOptions, EachWindowsUsageNamesItsOwnOptions) {
    // Both windows share this text; only the line of options above it differs, with
    // --screenshot-dir for Qt and --stay-s for Win32.
    const std::string about =
        "  The Kestrove window on an emulated device that runs an older firmware, with a HEX file\n"
        "  of a newer one beside the program. --headless upgrades it without a person.\n";
    EXPECT_EQ(DemoUsage(DemoWindow::Qt),
              "usage: kestrove-demo [--headless] [--latency-ms N] [--screenshot-dir DIR] [--timeout-s N]\n" + about);
    EXPECT_EQ(DemoUsage(DemoWindow::Win32),
              "usage: kestrove-demo [--headless] [--latency-ms N] [--timeout-s N] [--stay-s N]\n" + about);
}

}  // namespace
}  // namespace kestrove::demo
