// SPDX-License-Identifier: MIT
// kestrove-cli's signal handling: an upgrade's StopSignals turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into stop
// requests and keeps the process alive; the commands that end at once clear a redrawn terminal line first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "cli/platform/stop_signals.h"
#include "os/waitable_event.h"

namespace kestrove::cli {
namespace {

TEST(StopSignals, TheHandlerSetsEachTargetToTheFirstSignalAndTheFormerHandlingComesBack) {
    struct sigaction before[4];
    const int stops[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(::sigaction(stops[i], nullptr, &before[i]), 0);
    std::atomic<int> first{0}, second{0}, taken{SIGUSR1};
    {
        StopSignals signals({&first, &second, &taken});
        EXPECT_EQ(signals.Received(), 0);
        EXPECT_FALSE(WaitForWaitable(signals.Waitable(), 0));
        std::raise(SIGTERM);  // handled in this thread before raise returns
        EXPECT_EQ(signals.Received(), SIGTERM);
        EXPECT_TRUE(WaitForWaitable(signals.Waitable(), 0));
        EXPECT_EQ(first.load(), SIGTERM);
        EXPECT_EQ(second.load(), SIGTERM);
        EXPECT_EQ(taken.load(), SIGUSR1) << "a target already set keeps its value";
        std::raise(SIGINT);
        std::raise(SIGHUP);
        std::raise(SIGQUIT);
        EXPECT_EQ(signals.Received(), SIGTERM);
        EXPECT_EQ(first.load(), SIGTERM);
    }
    {
        StopSignals signals({&first});
        std::raise(SIGQUIT);  // noted as the others: the process goes on
        EXPECT_EQ(signals.Received(), SIGQUIT);
    }
    for (int i = 0; i < 4; ++i) {
        struct sigaction after;
        ASSERT_EQ(::sigaction(stops[i], nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler) << stops[i];
    }
}

// A child that SIGQUIT ends leaves no core file.
void NoCoreFile() {
    const struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// In a child: the handling of the commands that end at once, with or without a redrawn line on fd.
struct Ending {
    int signal = 0;       // the signal that ended the child, 0 if it exited
    std::string written;  // what reached the terminal
};

Ending EndAtOnce(int signo, bool lineShown, size_t lines = 1) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        NoCoreFile();
        ::close(fds[0]);
        SetRedrawnLine(lineShown ? ::fdopen(fds[1], "w") : nullptr);
        SetRedrawnLines(lines);
        EndAtOnceOnStopSignals();
        ::raise(signo);
        ::_exit(0);
    }
    ::close(fds[1]);
    Ending ending;
    char chunk[64];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) ending.written.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

TEST(EndAtOnce, TheSignalEndsTheProcessAfterTheRedrawnLineIsCleared) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const Ending shown = EndAtOnce(signo, true);
        EXPECT_EQ(shown.signal, signo);
        EXPECT_EQ(shown.written, "\r\033[K");
        const Ending none = EndAtOnce(signo, false);
        EXPECT_EQ(none.signal, signo);
        EXPECT_EQ(none.written, "");
    }
}

TEST(EndAtOnce, AnAreaOfSeveralLinesIsClearedFromItsFirstLine) {
    const struct {
        size_t lines;
        std::string written;
    } cases[] = {
        {0, "\r\033[K"},
        {2, "\033[1A\r\033[J"},
        {3, "\033[2A\r\033[J"},
        {12, "\033[11A\r\033[J"},
    };
    for (const auto& c : cases) {
        const Ending ending = EndAtOnce(SIGTERM, true, c.lines);
        EXPECT_EQ(ending.signal, SIGTERM);
        EXPECT_EQ(ending.written, c.written) << c.lines << " lines";
    }
}

// In a child: a signal right after the program's start, before its command is known; then the command
// chooses its handling (safe: the command's stop signals, else the end at once). The child's status: 64 + the
// request the command's signals hold, or the signal that ended it.
struct EarlyEnding {
    int exited = -1;  // the exit status, -1 when a signal ended the child
    int signal = 0;
};

EarlyEnding SignalBeforeTheCommand(int signo, bool stoppedSafely) {
    const pid_t child = ::fork();
    if (child == 0) {
        NoCoreFile();
        NoteStopSignalsFromStart();
        ::raise(signo);
        if (!stoppedSafely) {
            EndAtOnceOnStopSignals();
            ::_exit(1);  // not reached: the noted request ends the process
        }
        ::_exit(64 + CommandStopSignals().Received());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EarlyEnding ending;
    if (WIFEXITED(status)) ending.exited = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

TEST(StopSignals, ASignalBeforeTheCommandIsKnownIsKeptForIt) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signo);
        const EarlyEnding safe = SignalBeforeTheCommand(signo, true);
        EXPECT_EQ(safe.signal, 0) << "the signal ended the program before its command could say so";
        EXPECT_EQ(safe.exited, 64 + signo);
        const EarlyEnding atOnce = SignalBeforeTheCommand(signo, false);
        EXPECT_EQ(atOnce.signal, signo);
        EXPECT_EQ(atOnce.exited, -1);
    }
}

TEST(StopSignals, NewTargetsGetASignalAlreadyReceivedAndTheFormerOnesNoMore) {
    std::atomic<int> before{0}, after{0}, later{0};
    StopSignals signals({&before});
    signals.SetTargets({});
    std::raise(SIGHUP);
    EXPECT_EQ(before.load(), 0);
    signals.SetTargets({&after});
    EXPECT_EQ(after.load(), SIGHUP);
    signals.SetTargets({&later});
    std::raise(SIGINT);
    EXPECT_EQ(later.load(), SIGHUP) << "the first signal is the one kept";
    EXPECT_EQ(signals.Received(), SIGHUP);
}

}  // namespace
}  // namespace kestrove::cli
