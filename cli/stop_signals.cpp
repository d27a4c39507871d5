#include "cli/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kestrove::cli {

namespace {

constexpr int STOP_SIGNALS[3] = {SIGINT, SIGTERM, SIGHUP};

// Only lock-free atomics and write() in the handlers.
std::atomic<int> handlerPipe{-1};
std::atomic<int> firstSignal{0};
std::atomic<int> redrawnLineFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need lock-free atomics");

void NoteSignal(int signo) {
    const int savedErrno = errno;
    int none = 0;
    firstSignal.compare_exchange_strong(none, signo);
    const unsigned char byte = static_cast<unsigned char>(signo);
    const int fd = handlerPipe.load();
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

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

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(quit_, O_CLOEXEC) != 0) return;
    firstSignal.store(0);
    handlerPipe.store(pipe_[1]);
    thread_ = std::thread([this] { Forward(); });
    Install(NoteSignal, former_);
}

StopSignals::~StopSignals() {
    if (thread_.joinable()) {
        for (int i = 0; i < 3; ++i) ::sigaction(STOP_SIGNALS[i], &former_[i], nullptr);
        handlerPipe.store(-1);
        const char byte = 0;
        [[maybe_unused]] ssize_t n = ::write(quit_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : {pipe_[0], pipe_[1], quit_[0], quit_[1]})
        if (fd >= 0) ::close(fd);
}

int StopSignals::Received() const { return firstSignal.load(); }

void StopSignals::Forward() {
    for (;;) {
        pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {quit_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        unsigned char signals[16];
        ssize_t n;
        while ((n = ::read(pipe_[0], signals, sizeof signals)) > 0)
            for (ssize_t i = 0; i < n; ++i) onSignal_(signals[i]);
        if (fds[1].revents) return;
    }
}

void EndAtOnceOnStopSignals() { Install(EndAtOnce, nullptr); }

void SetRedrawnLine(int fd) { redrawnLineFd.store(fd); }

}  // namespace kestrove::cli
