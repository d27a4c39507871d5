// SPDX-License-Identifier: MIT
#include "os/waitable_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kestrove {

WaitableEvent::WaitableEvent() : handle_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WaitableEvent::~WaitableEvent() {
    if (Valid()) ::close(static_cast<int>(handle_));
}

void WaitableEvent::Set() {
    if (!Valid()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(handle_), &one, sizeof one);  // full: still set
}

void WaitableEvent::Reset() {
    if (!Valid()) return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(static_cast<int>(handle_), &count, sizeof count);  // EAGAIN: not set
}

int WaitableEvent::Waitable() const { return static_cast<int>(handle_); }

bool WaitForWaitable(int waitable, uint32_t timeoutMs) {
    if (waitable < 0) return false;
    pollfd p{waitable, POLLIN, 0};
    const int limit = timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    int n;
    do {
        n = ::poll(&p, 1, limit);
    } while (n < 0 && errno == EINTR);
    return n == 1 && (p.revents & POLLIN);
}

}  // namespace kestrove
