// SPDX-License-Identifier: MIT
#include "os/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace kestrove {

bool IsTerminal(std::FILE* out) { return ::isatty(::fileno(out)) == 1; }

TerminalSize SizeOfTerminal(std::FILE* out) {
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

bool EnableRedrawing(std::FILE* out) { return IsTerminal(out); }

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void UseUtf8Console() {}

}  // namespace kestrove
