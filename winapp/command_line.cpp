// SPDX-License-Identifier: MIT
#include "winapp/command_line.h"

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "os/windows/utf16.h"
#include "winapp/app.h"
#include "winapp/window_text.h"

namespace kestrove::winapp {

// Turns the program's command line into one request: open the window, print help, print the
// version, or refuse. The text is split as Windows splits it, options are taken from left to
// right, and a single file name is made a full path and then checked on disk. A refusal carries
// its whole message in the result, and ShowRefusal later writes that to stderr and a message box.
const char* const WINDOW_HELP =
    "Usage: kestrove [OPTIONS] [FILE.hex]\n"
    "Upgrades the firmware of the Bluetooth HID device named in setting.ini from an Intel HEX file, in a\n"
    "window. FILE.hex (a file dropped on the program, or opened with it) goes into the window's file field.\n"
    "Only one copy runs per user.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the program's version and exit\n";

namespace {

std::vector<std::wstring> Arguments(const std::wstring& commandLine) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(commandLine.c_str(), &count);
    // A failed split gives an empty list, so the reader's loop never runs and the window opens
    // with no file.
    if (!wide) return {};
    std::vector<std::wstring> arguments(wide, wide + count);
    LocalFree(wide);
    return arguments;
}

// The full path of a file named on the command line (a relative one from the current folder).
std::wstring FullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    // The first call counts the ending null and the second does not: for C:\a.hex size is 9, and
    // this resize leaves 8 characters.
    full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
    return full;
}

WindowCommandLine Refused(const std::string& text) {
    WindowCommandLine line;
    line.ask = WindowCommandLine::Ask::Refusal;
    line.refusal = text;
    return line;
}

// Why the window cannot take the file, empty when it can.
std::string FileProblem(const std::wstring& path) {
    if (!IsFirmwareFileName(path))
        return "kestrove: not a firmware file: '" + Utf8(path) + "'\nKestrove opens Intel HEX files (.hex).\n";
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A folder named x.hex passes the name test above, so the directory bit is tested too.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "kestrove: no such file: '" + Utf8(path) + "'\n";
    return {};
}

}  // namespace

WindowCommandLine ReadWindowCommandLine(const std::wstring& commandLine) {
    const std::vector<std::wstring> arguments = Arguments(commandLine);
    WindowCommandLine line;
    std::vector<std::wstring> files;
    // Starts at 1 to pass over the program's own name. The first option met decides: "a.hex b.hex
    // --help" prints help, as files are counted after the loop, but "-x --help" is refused.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument == L"--version" || argument == L"--help" || argument == L"-h") {
            line.ask = argument == L"--version" ? WindowCommandLine::Ask::Version : WindowCommandLine::Ask::Help;
            return line;
        }
        // An empty argument ("") is refused here as well. A file whose name starts with a dash can
        // be given as .\-a.hex.
        if (argument.empty() || argument[0] == L'-')
            return Refused("kestrove: unknown option '" + Utf8(argument) + "'\n" + WINDOW_HELP);
        files.push_back(argument);
    }
    if (files.size() > 1)
        return Refused(std::string("kestrove: one firmware file at most (a path with blanks goes in double quotes)\n") +
                       WINDOW_HELP);
    if (files.empty()) return line;
    line.firmwareFile = FullPath(files.front());
    const std::string problem = FileProblem(line.firmwareFile);
    return problem.empty() ? line : Refused(problem);
}

int ShowRefusal(const std::string& text) {
    UseParentConsole();
    std::fputs(text.c_str(), stderr);
    MessageBoxW(nullptr, Utf16(text).c_str(), L"Kestrove", MB_OK | MB_ICONERROR);
    return 2;
}

}  // namespace kestrove::winapp
