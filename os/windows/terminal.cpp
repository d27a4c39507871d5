// SPDX-License-Identifier: MIT
#include "os/terminal.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "os/windows/console_output.h"

namespace kestrove {

namespace {

// The console out writes to (also through the UTF-16 pipe of console_output), or its own handle.
HANDLE HandleOf(std::FILE* out) {
    const HANDLE console = console_output::ConsoleOf(out);
    return console != INVALID_HANDLE_VALUE ? console : reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
}

}  // namespace

// A console answers GetConsoleMode; _isatty would take the NUL device for a terminal too.
bool IsTerminal(std::FILE* out) {
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(out), &mode) != 0;
}

TerminalSize SizeOfTerminal(std::FILE* out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(HandleOf(out), &info)) return {};
    const SMALL_RECT& window = info.srWindow;
    if (window.Right < window.Left || window.Bottom < window.Top) return {};
    return {static_cast<size_t>(window.Right - window.Left + 1), static_cast<size_t>(window.Bottom - window.Top + 1)};
}

bool EnableRedrawing(std::FILE* out) {
    const HANDLE console = HandleOf(out);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    // A console older than Windows 10 refuses the mode.
    return SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void IgnoreBrokenPipes() {}

void KeepStandardDescriptorsTaken() {}

namespace {

UINT formerOutputPage = 0;

void RestoreOutputPage() { SetConsoleOutputCP(formerOutputPage); }

}  // namespace

// The console's code page outlives the program: the former one comes back when the program returns. What
// the program writes to a console goes there as UTF-16 (console_output).
void UseUtf8Console() {
    console_output::Start();
    const UINT page = GetConsoleOutputCP();
    if (page == 0 || page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    formerOutputPage = page;
    std::atexit(RestoreOutputPage);
}

}  // namespace kestrove
