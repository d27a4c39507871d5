// SPDX-License-Identifier: MIT
// kestrove-cli descriptor FILE: the top-level collections of a raw HID report descriptor as the Linux
// layer sees them. Exit status: 0 parsed, 1 unreadable or not understood, 2 usage error.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"
#include "hid/report_descriptor.h"
#include "io/regular_file.h"

namespace kestrove::cli {

namespace {

// Reads a raw report descriptor from disk, parses it and prints a table with one row per top-level
// collection. The registration at the end hands over Define, which binds the FILE argument and
// returns a callable that passes the parsed path to Run. Run does the reading, parsing and
// printing in that order. A failure in the first two goes to standard error with status 1, so
// standard output carries a table only for a descriptor that parsed.
constexpr int EXIT_PARSED = 0;
constexpr int EXIT_NOT_PARSED = 1;
// A report descriptor has at most 4096 bytes; a file far larger is no descriptor.
constexpr uint64_t DESCRIPTOR_FILE_MAX_BYTES = 65536;

// The empty test comes first, so a collection without ids gives "-" whether or not reports are
// numbered. Numbered ids 1 and 10 give "0x01 0x0A".
std::string IdList(const std::vector<uint8_t>& ids, bool numbered) {
    if (ids.empty()) return "-";
    if (!numbered) return "none";
    std::string text;
    for (uint8_t id : ids) {
        // The longest piece is a space, four characters such as "0xFF" and the terminating null:
        // six bytes.
        char one[8];
        std::snprintf(one, sizeof one, "%s0x%02X", text.empty() ? "" : " ", id);
        text += one;
    }
    return text;
}

int Run(const std::string& file) {
    const char* path = file.c_str();
    std::string text, problem;
    if (!ReadRegularFile(path, DESCRIPTOR_FILE_MAX_BYTES, text, problem)) {
        std::fprintf(stderr, "kestrove-cli descriptor: %s: cannot read (%s)\n", path, problem.c_str());
        return EXIT_NOT_PARSED;
    }
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const DescriptorParse parse = ParseReportDescriptor(bytes.data(), bytes.size());
    if (!parse.Ok()) {
        std::fprintf(stderr, "kestrove-cli descriptor: %s: not a usable report descriptor: %s (item at byte %zu)\n",
                     path, DescribeDescriptorError(parse.error), parse.errorOffset);
        return EXIT_NOT_PARSED;
    }
    std::printf("%s: %zu bytes, %zu top-level collection%s, %s\n", path, bytes.size(), parse.collections.size(),
                parse.collections.size() == 1 ? "" : "s",
                parse.numberedReports ? "reports carry their id" : "reports carry no id");
    std::printf("%-10s %-10s %-6s %6s %6s %7s  %s\n", "collection", "usage page", "usage", "input", "output", "feature",
                "report ids");
    for (size_t i = 0; i < parse.collections.size(); ++i) {
        const HidCollectionInfo& c = parse.collections[i];
        // Two digits and nine spaces fill the eleven columns that "%-10s " takes in the heading,
        // so the two formats must change together.
        std::printf("%02zu         0x%04X     0x%04X %6u %6u %7u  %s\n", i + 1, c.usagePage, c.usage,
                    c.inputReportByteLength, c.outputReportByteLength, c.featureReportByteLength,
                    IdList(c.ReportIds(), parse.numberedReports).c_str());
    }
    return EXIT_PARSED;
}

CliRun Define(CLI::App& command) {
    // Shared ownership keeps the string alive after Define returns: the parser fills it later, and
    // the returned lambda reads it after that.
    auto file = std::make_shared<std::string>();
    AddFileArgument(command, "FILE", *file, "the raw report descriptor");
    return [file] { return Run(*file); };
}

const bool registered = RegisterCliCommand(
    {"descriptor", "print the top-level collections of a raw HID report descriptor file", Define,
     "Prints each top-level collection of the raw report descriptor in FILE: usage page, usage,\n"
     "input/output/feature report lengths in bytes (report id byte included) and the report ids it uses.\n"
     "Exit status: 0 parsed, 1 unreadable or not understood, 2 usage error."});

}  // namespace

}  // namespace kestrove::cli
