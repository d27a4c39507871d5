// SPDX-License-Identifier: MIT
#include "os/program_arguments.h"

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "os/windows/utf16.h"

namespace kestrove {

// Takes the arguments from Windows' own splitting of the command line and frees that list after
// converting it; argc and argv serve only when the splitting fails.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

}  // namespace kestrove
