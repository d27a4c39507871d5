// SPDX-License-Identifier: MIT
#include "os/waitable_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace kestrove {

// Builds an event that stays set until Reset on an eventfd counter, which poll reports readable
// while it is above zero. Set adds one, Reset empties it, and the wait functions only look, so a
// wait leaves the event set.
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
    // One read returns the whole count and zeroes it, so three Sets need a single Reset.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(static_cast<int>(handle_), &count, sizeof count);  // EAGAIN: not set
}

int WaitableEvent::Waitable() const { return static_cast<int>(handle_); }

bool WaitForWaitable(int waitable, uint32_t timeoutMs) { return WaitForAnyWaitable(&waitable, 1, timeoutMs); }

bool WaitForAnyWaitable(const int* waitables, size_t count, uint32_t timeoutMs) {
    std::vector<pollfd> fds;
    for (size_t i = 0; i < count; ++i)
        if (waitables[i] >= 0) fds.push_back(pollfd{waitables[i], POLLIN, 0});
    // With nothing to watch, poll would sleep for the whole limit, or forever.
    if (fds.empty()) return false;
    // poll takes a signed int, where -1 means no limit; 3000000000 ms is cut to INT_MAX.
    const int limit = timeoutMs == WAIT_FOREVER                    ? -1
                      : timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX
                                                                   : static_cast<int>(timeoutMs);
    int n;
    // After a signal the wait starts again with the full limit, so it can last longer than
    // timeoutMs.
    do {
        n = ::poll(fds.data(), fds.size(), limit);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    for (const pollfd& p : fds)
        if (p.revents & POLLIN) return true;
    return false;
}

}  // namespace kestrove
