// Ctrl-C, SIGTERM and SIGHUP in kestrove-cli. An upgrade is stopped safely, never cut: while a
// StopSignals lives the signals only set stop requests. Commands that may end at any moment (check,
// devices, watch) end at once, with a redrawn line left on the terminal cleared first.
#pragma once

#include <atomic>
#include <csignal>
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

    // The first signal received, 0 for none.
    int Received() const;

private:
    std::vector<std::atomic<int>*> targets_;
    struct sigaction former_[3] = {};
};

// For the commands that end at once: SIGINT, SIGTERM and SIGHUP clear a redrawn line left on the terminal,
// then end the process as they would have (status 128 + the signal's number).
void EndAtOnceOnStopSignals();

// The terminal on which a line is redrawn in place (status and progress), or -1 for none.
void SetRedrawnLine(int fd);

// 128 + the signal's number: the exit status of a command a signal stopped.
inline int SignalExitStatus(int signo) { return 128 + signo; }

}  // namespace kestrove::cli
