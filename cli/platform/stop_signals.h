// SPDX-License-Identifier: MIT
// Ctrl-C, SIGTERM and SIGHUP in kestrove-cli. An upgrade or a check is stopped safely, never cut: while
// a StopSignals lives the signals only set stop requests. Commands that may end at any moment (devices,
// watch) end at once, with a redrawn line left on the terminal cleared first.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <vector>

namespace kestrove::cli {

// One at a time.
class StopSignals {
public:
    // The handler itself sets each target that is still 0 to the signal's number; targets must outlive
    // this object.
    explicit StopSignals(std::vector<std::atomic<int>*> targets);
    ~StopSignals();  // the former dispositions come back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // From now on the handler sets these targets instead; a signal already received is set on them at once.
    void SetTargets(std::vector<std::atomic<int>*> targets);

    // The first signal received, 0 for none.
    int Received() const;

private:
    std::vector<std::atomic<int>*> targets_;
    std::vector<std::vector<std::atomic<int>*>> retired_;  // a handler running now may still read them
    struct sigaction former_[3] = {};
};

// For the commands that end at once: SIGINT, SIGTERM and SIGHUP clear a redrawn line left on the terminal,
// then end the process as they would have (status 128 + the signal's number).
void EndAtOnceOnStopSignals();

// The terminal on which a line is redrawn in place (status and progress), or -1 for none.
void SetRedrawnLine(int fd);
// How many lines the redrawn area spans now, the cursor on the last (1 unless told otherwise).
void SetRedrawnLines(size_t lines);

// 128 + the signal's number: the exit status of a command a signal stopped.
inline int SignalExitStatus(int signo) { return 128 + signo; }

}  // namespace kestrove::cli
