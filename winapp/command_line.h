// SPDX-License-Identifier: MIT
// kestrove.exe's command line: the options, and a firmware file (dropped on the program, or "Open with")
// that goes into the window's file field as a dropped file does.
#pragma once

#include <string>

namespace kestrove::winapp {

extern const char* const WINDOW_HELP;

struct WindowCommandLine {
    enum class Ask { Window, Help, Version, Refusal };
    Ask ask = Ask::Window;
    std::wstring firmwareFile;  // Window: the full path of the file named; empty for none
    std::string refusal;        // Refusal: what the user is told
};

// commandLine as GetCommandLineW gives it, the program's own name first. A refusal: an unknown option,
// more than one file, a file whose name does not end in ".hex", a file that is not there.
WindowCommandLine ReadWindowCommandLine(const std::wstring& commandLine);

// The refusal in a message box, and on the console the program was started from where there is one (a
// program without a console has no standard error that anyone reads). The process's status: 2.
int ShowRefusal(const std::string& text);

}  // namespace kestrove::winapp
