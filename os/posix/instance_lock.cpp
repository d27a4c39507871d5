// SPDX-License-Identifier: MIT
#include "os/posix/instance_lock_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrove {

namespace {

// Keeps a second copy from running for the same user by holding flock() on a lock file.
// TakeUserInstanceLock walks the candidate paths and stops at the first one where TakeInstanceLock
// can tell whether the lock is free; an unusable place only adds its reason to problem. The folder
// is checked first, then the file, both through open descriptors, so the file opened lies in the
// very folder that was checked. On success the descriptor stays open, since closing it would free
// the lock.
const char* const LOCK_NAME = "Kestrove.lock";

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Leaves -1 behind, so the destructor no longer closes the descriptor.
    int Release() {
        const int value = fd;
        fd = -1;
        return value;
    }
};

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset and falls through to the password database.
    if (home && *home) return home;
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : std::string();
}

// A folder of this user that nobody else may write into: nobody else can plant or swap files there.
bool FolderIsPrivate(int folder, std::string& problem) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        problem = "the folder belongs to another user";
        return false;
    }
    // Mode 0755 passes; 0775 fails on the group's write bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = "others may write into the folder";
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> InstanceLockPaths() {
    std::vector<std::string> paths;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) paths.push_back(std::string(runtime) + "/" + LOCK_NAME);
    const std::string home = HomeFolder();
    if (!home.empty()) paths.push_back(home + "/.cache/kestrove/" + LOCK_NAME);
    return paths;
}

InstanceLockResult TakeInstanceLock(const std::string& path, std::string& problem) {
    const size_t slash = path.rfind('/');
    // "/x" splits into "/" and "x", a bare "x" into "." and "x", "/a/b" into "/a" and "b".
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    Fd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) {
        problem = std::strerror(errno);
        return InstanceLockResult::Unavailable;
    }
    if (!FolderIsPrivate(folder.fd, problem)) return InstanceLockResult::Unavailable;

    // Opened relative to the checked folder, so renaming a folder on the path meanwhile changes
    // nothing. O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps a FIFO from holding
    // up the start.
    Fd file(::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (file.fd < 0) {
        problem = errno == ELOOP ? "the lock file is a symbolic link" : std::strerror(errno);
        return InstanceLockResult::Unavailable;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        problem = "the lock file is not a regular file of this user";
        return InstanceLockResult::Unavailable;
    }
    // LOCK_NB returns at once; EWOULDBLOCK means another open of this file has the lock, which is
    // an answer and not a failure, so problem stays unset.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return InstanceLockResult::HeldElsewhere;
        problem = std::strerror(errno);
        return InstanceLockResult::Unavailable;
    }
    // The descriptor stays open for the life of the process; that is the lock.
    file.Release();
    return InstanceLockResult::Acquired;
}

InstanceLockResult TakeInstanceLock(const std::string& path) {
    std::string problem;
    return TakeInstanceLock(path, problem);
}

InstanceLockResult TakeUserInstanceLock(std::string& problem) {
    problem.clear();
    const std::string home = HomeFolder();
    const std::vector<std::string> paths = InstanceLockPaths();
    for (const std::string& path : paths) {
        // The results of mkdir are ignored: the folders usually exist already, and any real
        // failure shows when TakeInstanceLock opens the folder.
        if (!home.empty() && path.compare(0, home.size() + 1, home + "/") == 0) {
            // The per-user place under home, made where missing; what exists is checked as any folder.
            ::mkdir((home + "/.cache").c_str(), 0700);
            ::mkdir((home + "/.cache/kestrove").c_str(), 0700);
        }
        std::string why;
        const InstanceLockResult result = TakeInstanceLock(path, why);
        // HeldElsewhere ends the search too: going on to the next path could acquire a second lock
        // there and let two copies run.
        if (result != InstanceLockResult::Unavailable) {
            problem.clear();
            return result;
        }
        problem += (problem.empty() ? "" : "; ") + path + ": " + why;
    }
    if (paths.empty()) problem = "XDG_RUNTIME_DIR is not set and there is no home folder";
    return InstanceLockResult::Unavailable;
}

}  // namespace kestrove
