// SPDX-License-Identifier: MIT
// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT (on Windows Ctrl-C, Ctrl-Break and the console's closing) in kestrove-cli. An
// upgrade or a check is stopped safely, never cut: while a StopSignals lives the requests only set stop
// requests. Commands that may end at any moment (devices, watch) end at once, with a redrawn line left on the
// terminal cleared first. The system's side is os/stop_requests.h.
#pragma once

#include <cstddef>
#include <cstdio>

#include "os/stop_requests.h"

namespace kestrove::cli {

// One at a time; Received() gives the request's number (the signal's on POSIX).
using StopSignals = StopRequests;

// From the program's start a stop request is only noted, so that none ends the program before its command
// can say so; the command then chooses how it is stopped (one of the two below).
void NoteStopSignalsFromStart();
// For a command that is stopped safely (upgrade, check): the signals noted since the start (a request
// received before the command began is kept), made now if there were none.
StopSignals& CommandStopSignals();
// For the commands that end at once: a stop request clears a redrawn line left on the terminal, then ends
// the process as the signal would have (status 128 + its number); one noted since the start does so now.
void EndAtOnceOnStopSignals();

// The terminal on which a line is redrawn in place (status and progress), or nullptr for none.
void SetRedrawnLine(std::FILE* terminal);
// How many lines the redrawn area spans now, the cursor on the last (1 unless told otherwise).
void SetRedrawnLines(size_t lines);

// 128 + the request's number: the exit status of a command a stop request stopped.
inline int SignalExitStatus(int signo) { return StopExitStatus(signo); }

}  // namespace kestrove::cli
