// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "os/stop_handling.h"
#include "os/stop_requests.h"

namespace kestrove {

namespace {

// Handles the signals that ask the program to stop, in one of two ways: noting them through
// stop_handling::Note while the program goes on, or ending at once after clearing the redrawn
// terminal. InstallNoting saves the former actions and RemoveNoting puts them back, so it must run
// first.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];
struct sigaction former[STOP_SIGNAL_COUNT] = {};  // while the noting handler is in

void NoteSignal(int signo) {
    // The handler may interrupt code between a failed call and its look at errno.
    const int savedErrno = errno;
    stop_handling::Note(signo);
    errno = savedErrno;
}

// The raised signal stays blocked until this handler returns; then the default action ends the
// process, so its parent sees which signal ended it.
void EndAtOnce(int signo) {
    const intptr_t fd = stop_handling::redrawnTerminal.load();
    if (fd >= 0) {
        char clearing[stop_handling::CLEARING_SIZE];
        const size_t length = stop_handling::Clearing(clearing);
        [[maybe_unused]] ssize_t n = ::write(static_cast<int>(fd), clearing, length);
    }
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

void Install(void (*handler)(int), struct sigaction* formerActions) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Blocks the other stop signals while one is handled, so handlers never nest.
    for (int signo : STOP_SIGNALS) sigaddset(&action.sa_mask, signo);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < STOP_SIGNAL_COUNT; ++i)
        ::sigaction(STOP_SIGNALS[i], &action, formerActions ? &formerActions[i] : nullptr);
}

}  // namespace

namespace stop_handling {

intptr_t TerminalHandle(std::FILE* out) { return ::fileno(out); }

void InstallNoting() { Install(NoteSignal, former); }

void RemoveNoting() {
    for (int i = 0; i < STOP_SIGNAL_COUNT; ++i) ::sigaction(STOP_SIGNALS[i], &former[i], nullptr);
}

}  // namespace stop_handling

void EndAtOnceOnStopRequests() { Install(EndAtOnce, nullptr); }

void RequestStop(int request) { ::raise(request); }

}  // namespace kestrove
