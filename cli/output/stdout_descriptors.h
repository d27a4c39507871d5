// SPDX-License-Identifier: MIT
// The C runtime's descriptors behind standard output, as the output capture uses them: POSIX's on Linux,
// the C runtime's own (_pipe, _dup2) on Windows. The build picks the half.
#pragma once

#include <cstddef>

namespace kestrove::cli::stdout_descriptors {

// Standard output now writes into a new pipe: readEnd reads it, saved is the real standard output.
// False (nothing changed) when the system refuses.
bool Redirect(int& readEnd, int& saved);
// Standard output is saved again; the pipe's last writing end goes with it.
void Restore(int saved);
// Up to size bytes; 0 at the end, below 0 on a failure.
long Read(int fd, char* data, size_t size);
// Some of the bytes, retried when a signal cut in; their count, 0 or below on a failure.
long Write(int fd, const char* data, size_t size);
void Close(int fd);

}  // namespace kestrove::cli::stdout_descriptors
