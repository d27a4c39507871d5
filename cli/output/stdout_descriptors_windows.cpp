// SPDX-License-Identifier: MIT
// The C runtime's descriptors on Windows: standard output is descriptor 1 there too.
#include <fcntl.h>
#include <io.h>

#include "cli/output/stdout_descriptors.h"

namespace kestrove::cli::stdout_descriptors {

namespace {

// Sends standard output into a pipe and back through the C runtime's descriptor calls. Redirect
// fills readEnd and saved, and Restore takes saved to undo it. A writer blocks while the pipe is
// full, so readEnd has to be drained while output is still being produced.
constexpr int STDOUT_DESCRIPTOR = 1;
constexpr unsigned PIPE_BYTES = 64 * 1024;

}  // namespace

bool Redirect(int& readEnd, int& saved) {
    int ends[2];
    // Binary mode keeps the runtime from turning each line feed into a carriage return and line
    // feed.
    if (::_pipe(ends, PIPE_BYTES, _O_BINARY | _O_NOINHERIT) != 0) return false;
    saved = ::_dup(STDOUT_DESCRIPTOR);
    if (saved < 0 || ::_dup2(ends[1], STDOUT_DESCRIPTOR) < 0) {
        if (saved >= 0) ::_close(saved);
        saved = -1;
        ::_close(ends[0]);
        ::_close(ends[1]);
        return false;
    }
    ::_close(ends[1]);
    readEnd = ends[0];
    return true;
}

void Restore(int saved) { ::_dup2(saved, STDOUT_DESCRIPTOR); }

long Read(int fd, char* data, size_t size) { return ::_read(fd, data, static_cast<unsigned>(size)); }

long Write(int fd, const char* data, size_t size) { return ::_write(fd, data, static_cast<unsigned>(size)); }

void Close(int fd) { ::_close(fd); }

}  // namespace kestrove::cli::stdout_descriptors
