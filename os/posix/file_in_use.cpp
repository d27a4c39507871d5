// SPDX-License-Identifier: MIT
#include "os/file_in_use.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/posix/file_writers.h"

namespace kestrove {

namespace {

constexpr const char* NOT_REGULAR = "not a regular file";

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

bool Refuse(std::string* problem, const char* text) {
    if (problem) *problem = text;
    return false;
}

}  // namespace

bool OpensAsRegularFileNotInUse(const std::string& path, std::string* problem) {
    // Only a regular file is ever opened: opening a device node or a FIFO can have effects of its own.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return Refuse(problem, std::strerror(errno));
    if (!S_ISREG(named.st_mode)) return Refuse(problem, NOT_REGULAR);
    // Non-blocking, and checked again once open: the name may have been replaced meanwhile.
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return Refuse(problem, std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return Refuse(problem, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return Refuse(problem, NOT_REGULAR);
    // "Held open by another program": approximated as "open for writing by some process" (a
    // program still writing the file). The lease test sees every process; where it cannot be
    // used, the /proc scan sees the processes whose descriptors we may read (our user's).
    WriterCheck writers = CheckWritersByLease(file.fd);
    if (writers == WriterCheck::Unknown) writers = CheckWritersByProcScan(info.st_dev, info.st_ino);
    if (writers == WriterCheck::Writer) return Refuse(problem, FILE_IN_USE_TEXT);
    return true;
}

}  // namespace kestrove
