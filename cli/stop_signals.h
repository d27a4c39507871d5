// Ctrl-C, SIGTERM and SIGHUP in kestrove-cli. An upgrade is stopped safely, never cut: while a
// StopSignals lives the signals only reach its callback. Commands that may end at any moment (check,
// devices, watch) end at once, with a redrawn line left on the terminal cleared first.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace kestrove::cli {

class StopSignals {
public:
    // onSignal runs on a thread of this object, once for every signal received, with its number.
    explicit StopSignals(std::function<void(int signo)> onSignal);
    ~StopSignals();  // the former dispositions come back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal received, 0 for none.
    int Received() const;

private:
    void Forward();

    std::function<void(int)> onSignal_;
    int pipe_[2] = {-1, -1};  // the handler writes each signal's number
    int quit_[2] = {-1, -1};  // ends the forwarding thread
    struct sigaction former_[3] = {};
    std::thread thread_;
};

// For the commands that end at once: SIGINT, SIGTERM and SIGHUP clear a redrawn line left on the terminal,
// then end the process as they would have (status 128 + the signal's number).
void EndAtOnceOnStopSignals();

// The terminal on which a line is redrawn in place (status and progress), or -1 for none.
void SetRedrawnLine(int fd);

// 128 + the signal's number: the exit status of a command a signal stopped.
inline int SignalExitStatus(int signo) { return 128 + signo; }

}  // namespace kestrove::cli
