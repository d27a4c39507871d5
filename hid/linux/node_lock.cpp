#include "hid/linux/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace kestrove::hidraw {

NodeLock::~NodeLock() { ::close(fd_); }

std::shared_ptr<NodeLock> NodeLocks::Take(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return nullptr;
    const auto key = std::make_pair(info.st_dev, info.st_ino);
    std::lock_guard<std::mutex> guard(lock_);
    if (auto held = held_[key].lock()) return held;
    for (auto it = held_.begin(); it != held_.end();) it = it->second.expired() ? held_.erase(it) : std::next(it);
    // Our own descriptor of the same open file: the lock stays while any handle still needs it.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    while (::flock(own, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(own);
        errno = error;
        return nullptr;
    }
    auto taken = std::make_shared<NodeLock>(own);
    held_[key] = taken;
    return taken;
}

}  // namespace kestrove::hidraw
