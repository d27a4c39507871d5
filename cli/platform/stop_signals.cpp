// SPDX-License-Identifier: MIT
#include "cli/platform/stop_signals.h"

#include <unistd.h>

#include <cerrno>

namespace kestrove::cli {

namespace {

constexpr int STOP_SIGNALS[3] = {SIGINT, SIGTERM, SIGHUP};

// Only lock-free atomics and write() in the handlers.
std::atomic<std::atomic<int>* const*> handlerTargets{nullptr};
std::atomic<size_t> handlerTargetCount{0};
std::atomic<int> firstSignal{0};
std::atomic<int> redrawnLineFd{-1};
std::atomic<size_t> redrawnLines{1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
                  std::atomic<std::atomic<int>* const*>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

void SetFirst(std::atomic<int>& target, int signo) {
    int none = 0;
    target.compare_exchange_strong(none, signo);
}

void NoteSignal(int signo) {
    const int savedErrno = errno;
    SetFirst(firstSignal, signo);
    std::atomic<int>* const* targets = handlerTargets.load();
    const size_t count = handlerTargetCount.load();
    for (size_t i = 0; targets && i < count; ++i) SetFirst(*targets[i], signo);
    errno = savedErrno;
}

void EndAtOnce(int signo) {
    const int fd = redrawnLineFd.load();
    if (fd >= 0) {
        // Up to the area's first line, then everything from there cleared; no formatting call in a handler.
        char clear[32] = "\r\033[K";
        size_t length = 4;
        size_t up = redrawnLines.load();
        if (up > 1) {
            --up;
            char digits[24];
            size_t count = 0;
            for (; up > 0 && count < sizeof digits; up /= 10) digits[count++] = char('0' + up % 10);
            length = 0;
            clear[length++] = '\033';
            clear[length++] = '[';
            while (count > 0) clear[length++] = digits[--count];
            for (char c : {'A', '\r', '\033', '[', 'J'}) clear[length++] = c;
        }
        [[maybe_unused]] ssize_t n = ::write(fd, clear, length);
    }
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

void Install(void (*handler)(int), struct sigaction* former) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signo : STOP_SIGNALS) sigaddset(&action.sa_mask, signo);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(STOP_SIGNALS[i], &action, former ? &former[i] : nullptr);
}

}  // namespace

StopSignals::StopSignals(std::vector<std::atomic<int>*> targets) : targets_(std::move(targets)) {
    firstSignal.store(0);
    handlerTargetCount.store(0);
    handlerTargets.store(targets_.data());
    handlerTargetCount.store(targets_.size());
    Install(NoteSignal, former_);
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(STOP_SIGNALS[i], &former_[i], nullptr);
    handlerTargetCount.store(0);
    handlerTargets.store(nullptr);
}

void StopSignals::SetTargets(std::vector<std::atomic<int>*> targets) {
    handlerTargetCount.store(0);
    handlerTargets.store(nullptr);
    retired_.push_back(std::move(targets_));
    targets_ = std::move(targets);
    handlerTargets.store(targets_.data());
    handlerTargetCount.store(targets_.size());
    if (const int signo = firstSignal.load())
        for (std::atomic<int>* target : targets_) SetFirst(*target, signo);
}

int StopSignals::Received() const { return firstSignal.load(); }

void EndAtOnceOnStopSignals() { Install(EndAtOnce, nullptr); }

void SetRedrawnLine(int fd) {
    redrawnLineFd.store(fd);
    if (fd < 0) redrawnLines.store(1);
}

void SetRedrawnLines(size_t lines) { redrawnLines.store(lines); }

}  // namespace kestrove::cli
