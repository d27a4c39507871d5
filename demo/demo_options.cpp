// SPDX-License-Identifier: MIT
#include "demo/demo_options.h"

#include <cstdio>
#include <cstdlib>

namespace kestrove::demo {

namespace {

// Turns the demo's command line into a DemoArguments and, for main, an exit status.
// ParseDemoArguments looks up each option in the OPTIONS table and lets the row's take function
// store the value. DemoUsage builds its option list from the same rows, so a new row reaches both
// the parser and the help. Each row has a mask of windows, tested against the running window's
// Bit. TakeDemoArguments joins the two and does the printing.
constexpr unsigned ON_QT = 1u << static_cast<unsigned>(DemoWindow::Qt);
constexpr unsigned ON_WIN32 = 1u << static_cast<unsigned>(DemoWindow::Win32);
// Fits both uint32_t and int, so the casts in the take functions below cannot lose digits.
constexpr long LARGEST_NUMBER = 1000000;

// One row of the table. A Switch has a null value and its take gets an empty text and 0; a Text
// option's take gets the number 0. take is a plain function pointer, so the lambdas must not
// capture anything.
struct Option {
    enum class Kind { Switch, Number, Text };
    const char* name;
    Kind kind;
    const char* value;  // the value's name in the usage line
    long min;           // Number: the smallest one taken
    unsigned windows;   // the windows that have it
    void (*take)(DemoArguments& args, const std::string& text, long number);
};

// In the usage line's order.
const Option OPTIONS[] = {
    {"--headless", Option::Kind::Switch, nullptr, 0, ON_QT | ON_WIN32,
     [](DemoArguments& args, const std::string&, long) { args.headless = true; }},
    {"--latency-ms", Option::Kind::Number, "N", 0, ON_QT | ON_WIN32,
     [](DemoArguments& args, const std::string&, long number) { args.latencyMs = static_cast<uint32_t>(number); }},
    {"--screenshot-dir", Option::Kind::Text, "DIR", 0, ON_QT,
     [](DemoArguments& args, const std::string& text, long) { args.screenshotDir = text; }},
    {"--timeout-s", Option::Kind::Number, "N", 1, ON_QT | ON_WIN32,
     [](DemoArguments& args, const std::string&, long number) { args.timeoutS = static_cast<int>(number); }},
    {"--stay-s", Option::Kind::Number, "N", 0, ON_WIN32,
     [](DemoArguments& args, const std::string&, long number) { args.stayS = static_cast<int>(number); }},
};

unsigned Bit(DemoWindow window) { return 1u << static_cast<unsigned>(window); }

// Called for an option the current window lacks, so the mask then holds just the other window's
// bit.
const char* WindowName(unsigned windows) { return windows & ON_QT ? "the Linux window" : "the Windows window"; }

bool ParseNumber(const std::string& text, long min, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    // The end tests refuse text without digits and text with a tail, such as "12x". strtol returns
    // the limit of long on overflow, which the range test refuses. value is written even when the
    // result is false.
    return end && end != text.c_str() && *end == '\0' && value >= min && value <= LARGEST_NUMBER;
}

const Option* Find(const std::string& name) {
    for (const Option& option : OPTIONS)
        if (name == option.name) return &option;
    return nullptr;
}

DemoParse Bad(std::string problem) { return DemoParse{DemoParse::Outcome::Bad, std::move(problem)}; }

}  // namespace

// Options are stored as they are met: those before a refused argument stay in args, and the last
// of a repeated option wins.
DemoParse ParseDemoArguments(const std::vector<std::string>& arguments, DemoWindow window, DemoArguments& args) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Tested only where an option is expected: after --screenshot-dir, "--help" is taken as
        // the folder's name.
        if (arg == "--help" || arg == "-h") return DemoParse{DemoParse::Outcome::Help, std::string()};
        const Option* option = Find(arg);
        if (!option) return Bad("bad argument '" + arg + "'");
        if (!(option->windows & Bit(window)))
            return Bad("'" + arg + "' works with " + WindowName(option->windows) + " only");
        if (option->kind == Option::Kind::Switch) {
            option->take(args, std::string(), 0);
            continue;
        }
        long number = 0;
        const bool given = i + 1 < arguments.size();
        // given must come first, because it guards arguments[i + 1]. A Text option takes whatever
        // follows, even an empty string.
        if (!given || (option->kind == Option::Kind::Number && !ParseNumber(arguments[i + 1], option->min, number)))
            return Bad("bad argument '" + arg + "'");
        // The increment steps over the value, so that the loop does not read it as an option: with
        // "--latency-ms 20" at i = 0, number is 20 and the loop goes on at 2.
        option->take(args, arguments[++i], number);
    }
    return DemoParse{};
}

std::string DemoUsage(DemoWindow window) {
    std::string usage = "usage: kestrove-demo";
    for (const Option& option : OPTIONS) {
        if (!(option.windows & Bit(window))) continue;
        usage += std::string(" [") + option.name;
        // A Switch has no value name, and adding a null pointer to a string is undefined.
        if (option.value) usage += std::string(" ") + option.value;
        usage += ']';
    }
    return usage +
           "\n"
           "  The Kestrove window on an emulated device that runs an older firmware, with a HEX file\n"
           "  of a newer one beside the program. --headless upgrades it without a person.\n";
}

std::optional<int> TakeDemoArguments(int argc, char** argv, DemoWindow window, DemoArguments& args) {
    // With argc 0 there is no program name to skip, and starting at argv + 1 would put the range's
    // start behind its end.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const DemoParse parse = ParseDemoArguments(arguments, window, args);
    switch (parse.outcome) {
        case DemoParse::Outcome::Run: return std::nullopt;
        case DemoParse::Outcome::Help: std::fputs(DemoUsage(window).c_str(), stdout); return 0;
        case DemoParse::Outcome::Bad: break;
    }
    std::fprintf(stderr, "kestrove-demo: %s\n%s", parse.problem.c_str(), DemoUsage(window).c_str());
    return 2;
}

}  // namespace kestrove::demo
