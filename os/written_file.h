// SPDX-License-Identifier: MIT
// Files the program writes (recordings, logs, the udev rule): checked before anything else is done, never
// written through a symbolic link (on Windows any reparse point), never a FIFO or a device, and replaced in
// one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrove {

enum class WriteKind {
    Replace,  // a new file takes the name's place (its folder must be writable)
    Append,   // lines are added to the file (it must be writable, or its folder where it is missing)
};

// From now on a write past the process's file size limit (POSIX's RLIMIT_FSIZE) fails with EFBIG, said as any
// failed write, instead of ending the process by SIGXFSZ. Programs started later get the system's default.
void KeepRunningPastFileSizeLimit();

// Whether path can take a file the program writes: its folder exists; the name is not a symbolic link and,
// where it exists, a regular file that may be written. False with problem set ("a symbolic link", "not
// a regular file (a FIFO)", "the folder /x cannot be written: Permission denied").
bool CheckWrittenFile(const std::string& path, WriteKind kind, std::string& problem);

// A file that lines are added to (a log). Each Append lands whole at the file's end, however many
// programs append to the file at once.
class AppendedFile {
public:
    AppendedFile() = default;
    ~AppendedFile() { Close(); }
    AppendedFile(const AppendedFile&) = delete;
    AppendedFile& operator=(const AppendedFile&) = delete;

    // Opens path, created (mode 0666 less the umask) where missing: never through a symbolic link, and only
    // a regular file (a FIFO or a device is refused at once, without waiting). False with problem set.
    bool Open(const std::string& path, std::string& problem);
    // Writes all size bytes; false with problem set (the system's reason).
    bool Append(const void* data, size_t size, std::string& problem);
    void Close();

private:
    static constexpr intptr_t CLOSED = -1;
    intptr_t handle_ = CLOSED;  // a file descriptor, or a Windows HANDLE
};

// The permission bits of a replaced file: those of the file it replaces, or 0666 less the umask for a new one.
// (Windows has no such bits: a new file takes its folder's inherited permissions.)
constexpr int DEFAULT_FILE_MODE = -1;

// Replaces path with bytes in one step: a new file in the same folder is written, flushed to the disk and
// renamed over path (on Windows MoveFileExW, replacing and written through), so that path holds the old file or the
// whole new one, never a part of it. A symbolic link or anything but a regular file under the name is refused. mode:
// the new file's permission bits, or DEFAULT_FILE_MODE. False with problem set; the old file is then as it was.
bool WriteFileReplacing(const std::string& path, const std::string& bytes, int mode, std::string& problem);

}  // namespace kestrove
