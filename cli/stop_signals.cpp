/*
 * Routes SIGINT, SIGTERM and SIGHUP to one of two handlers: one notes the signal and lets the
 * program go on, the other clears the redrawn line and lets the signal end the process. A handler
 * is passed only the signal's number, so what it needs sits in file-level atomics that ordinary
 * code fills in beforehand.
 */
#include "cli/stop_signals.h"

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
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
                  std::atomic<std::atomic<int>* const*>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

// Only a target still at 0 changes: SIGINT (2) followed by SIGTERM (15) leaves 2.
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

// The signal is blocked while its handler runs, so the raised one stays pending and takes its
// default action on return. The parent thus sees a death by signal, not an ordinary exit.
void EndAtOnce(int signo) {
    const int fd = redrawnLineFd.load();
    if (fd >= 0) {
        static const char clear[] = "\r\033[K";
        [[maybe_unused]] ssize_t n = ::write(fd, clear, sizeof clear - 1);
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
    // The count is 0 while the pointer changes, so a signal between these stores never pairs a
    // length with the wrong array.
    handlerTargetCount.store(0);
    handlerTargets.store(targets_.data());
    handlerTargetCount.store(targets_.size());
    Install(NoteSignal, former_);
}

StopSignals::~StopSignals() {
    // Dispositions go back first, so later signals no longer reach NoteSignal when the targets are
    // withdrawn.
    for (int i = 0; i < 3; ++i) ::sigaction(STOP_SIGNALS[i], &former_[i], nullptr);
    handlerTargetCount.store(0);
    handlerTargets.store(nullptr);
}

int StopSignals::Received() const { return firstSignal.load(); }

void EndAtOnceOnStopSignals() { Install(EndAtOnce, nullptr); }

void SetRedrawnLine(int fd) { redrawnLineFd.store(fd); }

}  // namespace kestrove::cli
