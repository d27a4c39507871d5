// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/output/stdout_descriptors.h"

namespace kestrove::cli::stdout_descriptors {

// Swaps what standard output refers to, first for a pipe and later back. Redirect keeps a
// duplicate of the old output in saved, which Restore needs to undo the swap. Read and Write pass
// on partial counts, so callers loop.
bool Redirect(int& readEnd, int& saved) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) {
        if (saved >= 0) ::close(saved);
        saved = -1;
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    ::close(ends[1]);
    // With ends[1] closed, standard output is this process's last writer, so Restore lets the
    // reader reach the end.
    readEnd = ends[0];
    return true;
}

void Restore(int saved) { ::dup2(saved, STDOUT_FILENO); }

long Read(int fd, char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

long Write(int fd, const char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

void Close(int fd) { ::close(fd); }

}  // namespace kestrove::cli::stdout_descriptors
