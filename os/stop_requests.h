// SPDX-License-Identifier: MIT
// Requests from outside to stop the program: SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX; Ctrl-C, Ctrl-Break and
// the console's closing (or the user's logoff, the system's shutdown) on Windows. A request is known by a
// number: the signal's on POSIX; on Windows Ctrl-C is 2 (SIGINT's number), Ctrl-Break 21 (the C
// runtime's SIGBREAK) and a closing 1 (SIGHUP's), so that the exit statuses are those of POSIX.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "os/waitable_event.h"

namespace kestrove {

constexpr int STOP_CTRL_C = 2;
constexpr int STOP_CTRL_BREAK = 21;
constexpr int STOP_CLOSE = 1;

// While a StopRequests lives, a request only sets stop requests and the program goes on (a run is stopped
// safely, never cut). On Windows a closing console gives the program what time the system allows
// (seconds) before it ends it. One at a time.
class StopRequests {
public:
    // The handler itself sets each target that is still 0 to the request's number; targets must outlive
    // this object.
    explicit StopRequests(std::vector<std::atomic<int>*> targets);
    ~StopRequests();  // the former handling comes back
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // From now on the handler sets these targets instead; a request already received is set on them at once.
    void SetTargets(std::vector<std::atomic<int>*> targets);

    // The first request received, 0 for none.
    int Received() const;
    // Set from the first request on, for a wait that is to end at a request (os/waitable_event.h).
    int Waitable() const { return received_.Waitable(); }

private:
    WaitableEvent received_;
    std::vector<std::atomic<int>*> targets_;
    std::vector<std::vector<std::atomic<int>*>> retired_;  // a handler running now may still read them
};

// For the programs that may end at any moment: outside a StopRequests' life a request clears a redrawn
// area left on the terminal, then ends the process as the system would have (on POSIX by the signal, on
// Windows with the exit status 128 + the request's number).
void EndAtOnceOnStopRequests();

// A stop request to this process as if the system had delivered it (test rigs stage one with it): on POSIX
// the signal request; on Windows it is noted while a StopRequests lives, else the process ends with
// 128 + request.
void RequestStop(int request);

// The terminal on which lines are redrawn in place (status and progress), or nullptr for none.
void SetRedrawnTerminal(std::FILE* out);
// How many lines the redrawn area spans now, the cursor on the last (1 unless told otherwise).
void SetRedrawnLines(size_t lines);

// 128 + the request's number: the exit status of a command a stop request stopped.
inline int StopExitStatus(int request) { return 128 + request; }

}  // namespace kestrove
