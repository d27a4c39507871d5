/*
 * Takes an exclusive lock on a per-user file: one function works out the path, the other opens the
 * file, checks it and locks it without waiting.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kestrove {

std::string InstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/Kestrove.lock";
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    // The user id keeps users who share the folder apart: id 1000 gives Kestrove-1000.lock.
    return folder + "/Kestrove-" + std::to_string(::getuid()) + ".lock";
}

InstanceLockResult TakeInstanceLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return InstanceLockResult::Unavailable;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return InstanceLockResult::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close() may change errno, which tells a lock held elsewhere from
        // other failures.
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? InstanceLockResult::HeldElsewhere : InstanceLockResult::Unavailable;
    }
    // The descriptor stays open for the life of the process; that is the lock.
    return InstanceLockResult::Acquired;
}

}  // namespace kestrove
