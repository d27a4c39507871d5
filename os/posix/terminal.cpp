// SPDX-License-Identifier: MIT
#include "os/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kestrove {

// Answers terminal questions and prepares the process's standard streams and SIGPIPE handling.
bool IsTerminal(std::FILE* out) { return ::isatty(::fileno(out)) == 1; }

TerminalSize SizeOfTerminal(std::FILE* out) {
    winsize size{};
    // Not a terminal, or size unknown: a default TerminalSize.
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

bool EnableRedrawing(std::FILE* out) { return IsTerminal(out); }

// Writing to a closed pipe then fails with EPIPE instead of ending the process.
void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void KeepStandardDescriptorsTaken() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF marks a free number, which a later open could otherwise take as standard
        // output.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number: this one, as those below are taken.
        const int opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

void UseUtf8Console() {}

}  // namespace kestrove
