// SPDX-License-Identifier: MIT
#include "io/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrove {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

std::string TooLarge(uint64_t maxBytes) { return "larger than " + std::to_string(maxBytes) + " bytes"; }

}  // namespace

RegularFile::~RegularFile() { Close(); }

void RegularFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RegularFile::Open(const std::string& path, uint64_t maxBytes) {
    Close();
    problem_.clear();
    size_ = read_ = 0;
    maxBytes_ = maxBytes;
    if (path.empty()) {
        problem_ = std::strerror(ENOENT);
        return false;
    }
    // O_NONBLOCK: opening a FIFO without a writer, or a device node, must not wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem_ = std::strerror(errno);
        return false;
    }
    fd_ = fd;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        problem_ = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem_ = std::string("not a regular file (") + KindOf(info.st_mode) + ")";
    } else if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > maxBytes) {
        problem_ = TooLarge(maxBytes);
    } else {
        size_ = static_cast<uint64_t>(info.st_size);
        return true;
    }
    Close();
    return false;
}

ssize_t RegularFile::Read(void* data, size_t size) {
    if (fd_ < 0) {
        if (problem_.empty()) problem_ = std::strerror(EBADF);
        return -1;
    }
    // One byte more than the limit allows tells a file that grew from one that ends at it.
    const uint64_t room = maxBytes_ - read_ + 1;
    if (size > room) size = static_cast<size_t>(room);
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem_ = std::strerror(errno);
            return -1;
        }
        read_ += static_cast<uint64_t>(n);
        if (read_ > maxBytes_) {
            problem_ = TooLarge(maxBytes_);
            return -1;
        }
        return n;
    }
}

bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& problem) {
    bytes.clear();
    RegularFile file;
    if (!file.Open(path, maxBytes)) {
        problem = file.Problem();
        return false;
    }
    std::string text;
    text.reserve(static_cast<size_t>(file.Size()));
    char chunk[16384];
    for (;;) {
        const ssize_t n = file.Read(chunk, sizeof chunk);
        if (n < 0) {
            problem = file.Problem();
            return false;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    bytes = std::move(text);
    problem.clear();
    return true;
}

}  // namespace kestrove
