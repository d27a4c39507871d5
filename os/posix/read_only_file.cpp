// SPDX-License-Identifier: MIT
#include "os/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/posix/file_writers.h"

namespace kestrove {

namespace {

// Reads files through one descriptor kept in handle_, and tells what kind of file a name or the
// open descriptor refers to. Open must succeed before Describe, Moment, Writers or Read, as these
// pass handle_ straight to the system. They query the descriptor and not the path, so their
// answers stay with the opened file even when its name is later given to another one. Failures
// return the system's reason in problem.
FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISCHR(mode)) return FileKind::CharacterDevice;
    if (S_ISBLK(mode)) return FileKind::BlockDevice;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
}

}  // namespace

bool NamedFileKind(const std::string& path, FileKind& kind) {
    struct stat info {};
    // stat looks without opening, so a FIFO or device is not disturbed; a symbolic link reports
    // the kind of its target.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
    kind = KindOf(info.st_mode);
    return true;
}

bool ReadOnlyFile::Open(const std::string& path, std::string& problem, Sharing sharing) {
    // Reopening frees the earlier descriptor first, so after a failed Open the object is closed,
    // not still on the old file.
    Close();
    sharing_ = sharing;  // POSIX opens never keep writers out
    if (path.empty()) {
        problem = std::strerror(ENOENT);
        return false;
    }
    // O_NONBLOCK: opening a FIFO without a writer, or a device node, must not wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

bool ReadOnlyFile::Describe(FileKind& kind, uint64_t& size, std::string& problem) const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    kind = KindOf(info.st_mode);
    // Only a regular file's st_size is reported as its length; a folder or device gives 0.
    size = kind == FileKind::Regular && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
}

bool ReadOnlyFile::Moment(FileMoment& moment, std::string& problem) const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    // Seconds and nanoseconds join in one integer: 2 s and 5 ns become 2000000005.
    const auto nanoseconds = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    moment.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    moment.modified = nanoseconds(info.st_mtim);
    moment.changed = nanoseconds(info.st_ctim);
    return true;
}

WriterCheck ReadOnlyFile::Writers() const {
    const int fd = static_cast<int>(handle_);
    WriterCheck writers = CheckWritersByLease(fd);
    struct stat info {};
    // The /proc scan runs only when the lease gives no answer; if fstat fails as well, the result
    // stays Unknown.
    if (writers == WriterCheck::Unknown && ::fstat(fd, &info) == 0)
        writers = CheckWritersByProcScan(info.st_dev, info.st_ino);
    return writers;
}

int64_t ReadOnlyFile::Read(void* data, size_t size, std::string& problem) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), data, size);
        // A signal that interrupts the read before any byte arrives is no error, so it is tried
        // again. Otherwise the result may be less than size; 0 is the end of the file and -1 a
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) problem = std::strerror(errno);
        return n;
    }
}

void ReadOnlyFile::Close() {
    // The CLOSED check makes a repeated Close harmless.
    if (handle_ != CLOSED) ::close(static_cast<int>(handle_));
    handle_ = CLOSED;
}

const char* FileKindText(FileKind kind) {
    switch (kind) {
        case FileKind::Regular: return "a regular file";
        case FileKind::Folder: return "a folder";
        case FileKind::Fifo: return "a FIFO";
        case FileKind::CharacterDevice: return "a character device";
        case FileKind::BlockDevice: return "a block device";
        case FileKind::Socket: return "a socket";
        case FileKind::Other: break;
    }
    return "of an unknown kind";
}

}  // namespace kestrove
