// SPDX-License-Identifier: MIT
#include "os/posix/file_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kestrove {

namespace {

bool IsAllDigits(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The open flags of one descriptor of a process, from /proc/<pid>/fdinfo/<fd> ("flags:\t0100002", octal).
bool ReadFdFlags(const std::string& fdinfoPath, long& flags) {
    std::ifstream in(fdinfoPath);
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string value;
            if (!(in >> value)) return false;
            char* end = nullptr;
            flags = std::strtol(value.c_str(), &end, 8);
            return end && *end == '\0';
        }
        std::string rest;
        std::getline(in, rest);
    }
    return false;
}

}  // namespace

WriterCheck CheckWritersByLease(int fd) {
    // A read lease is refused with EAGAIN while anyone holds the file open for writing. It needs
    // the file's owner (or CAP_LEASE) and a file system that grants leases; anything else = unknown.
    // A lease break would be signalled to us: make that signal SIGURG, ignored by default, so a
    // writer arriving in the moment we hold the lease cannot end the program.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return WriterCheck::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return WriterCheck::NoWriter;
    }
    if (errno == EAGAIN) return WriterCheck::Writer;
    return WriterCheck::Unknown;
}

WriterCheck CheckWritersByProcScan(dev_t device, ino_t inode) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return WriterCheck::Unknown;
    WriterCheck result = WriterCheck::NoWriter;
    while (dirent* process = ::readdir(proc)) {
        if (!IsAllDigits(process->d_name)) continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) continue;  // gone, or another user's process we may not look into
        while (dirent* entry = ::readdir(fds)) {
            if (!IsAllDigits(entry->d_name)) continue;
            struct stat target {};
            if (::stat((base + "/fd/" + entry->d_name).c_str(), &target) != 0) continue;
            if (target.st_dev != device || target.st_ino != inode) continue;
            long flags = 0;
            if (!ReadFdFlags(base + "/fdinfo/" + entry->d_name, flags)) continue;
            if ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR) {
                result = WriterCheck::Writer;
                break;
            }
        }
        ::closedir(fds);
        if (result == WriterCheck::Writer) break;
    }
    ::closedir(proc);
    return result;
}

}  // namespace kestrove
