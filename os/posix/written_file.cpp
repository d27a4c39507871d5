// SPDX-License-Identifier: MIT
#include "os/written_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include "os/paths.h"

namespace kestrove {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false when close reports a failed write.
    bool Close() { return ::close(Release()) == 0; }

private:
    int fd_;
};

const char* KindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "not a regular file (a folder)";
    if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
    if (S_ISCHR(mode)) return "not a regular file (a character device)";
    if (S_ISBLK(mode)) return "not a regular file (a block device)";
    if (S_ISSOCK(mode)) return "not a regular file (a socket)";
    return "not a regular file";
}

// folder: the file's folder, named in problem; otherwise the file itself.
bool Writable(const std::string& path, bool folder, std::string& problem) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
    problem = (folder ? "the folder " + path + " " : std::string()) + "cannot be written: " + std::strerror(errno);
    return false;
}

// The name's current file: none, or a regular file (its mode in existing).
bool CheckName(const std::string& path, bool& exists, mode_t& existing, std::string& problem) {
    struct stat info {};
    exists = ::lstat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        problem = std::strerror(errno);
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        problem = KindOf(info.st_mode);
        return false;
    }
    existing = info.st_mode;
    return true;
}

// A new file of a name no other has, beside path: .NAME.XXXXXX.
int CreateBeside(const std::string& path, std::string& temporary) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    const std::string prefix = FolderOf(path) + "/." + BaseNameOf(path) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = prefix;
        for (int i = 0; i < 6; ++i) temporary += LETTERS[random() % (sizeof LETTERS - 1)];
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// A caught SIGXFSZ fails the write; a handler, unlike SIG_IGN, is not passed on to programs started later.
void FileSizeLimitReached(int) {}

}  // namespace

void KeepRunningPastFileSizeLimit() {
    struct sigaction action = {};
    action.sa_handler = FileSizeLimitReached;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
}

bool CheckWrittenFile(const std::string& path, WriteKind kind, std::string& problem) {
    if (path.empty() || path.back() == '/') {
        problem = path.empty() ? std::strerror(ENOENT) : "not a regular file (a folder)";
        return false;
    }
    const std::string folder = FolderOf(path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        problem = "the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        problem = folder + " is not a folder";
        return false;
    }
    bool exists = false;
    mode_t existing = 0;
    if (!CheckName(path, exists, existing, problem)) return false;
    if (exists && !Writable(path, false, problem)) return false;
    if (kind == WriteKind::Replace || !exists) return Writable(folder, true, problem);
    return true;
}

namespace {

// Writes all size bytes to fd; false with problem set (the system's reason).
bool WriteAll(int fd, const void* data, size_t size, std::string& problem) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            problem = n < 0 ? std::strerror(errno) : std::strerror(EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int OpenForAppending(const std::string& path, std::string& problem) {
    // O_NONBLOCK: a FIFO without a reader, or a device, must not hold the open; O_NOFOLLOW: never a link.
    Descriptor fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.Get() < 0) {
        problem = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        problem = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = KindOf(info.st_mode);
        return -1;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        problem = std::strerror(errno);
        return -1;
    }
    return fd.Release();
}

}  // namespace

bool AppendedFile::Open(const std::string& path, std::string& problem) {
    Close();
    const int fd = OpenForAppending(path, problem);
    if (fd >= 0) handle_ = fd;
    return fd >= 0;
}

// With O_APPEND each write lands at the end, so lines of other writers never cut into one.
bool AppendedFile::Append(const void* data, size_t size, std::string& problem) {
    return WriteAll(static_cast<int>(handle_), data, size, problem);
}

void AppendedFile::Close() {
    if (handle_ != CLOSED) ::close(static_cast<int>(handle_));
    handle_ = CLOSED;
}

bool WriteFileReplacing(const std::string& path, const std::string& bytes, int mode, std::string& problem) {
    bool exists = false;
    mode_t existing = 0;
    if (!CheckName(path, exists, existing, problem)) return false;
    std::string temporary;
    Descriptor file(CreateBeside(path, temporary));
    if (file.Get() < 0) {
        problem = std::strerror(errno);
        return false;
    }
    const mode_t bits = mode != DEFAULT_FILE_MODE ? mode_t(mode) : exists ? existing & 07777 : 0;
    bool ok =
        (bits == 0 || ::fchmod(file.Get(), bits) == 0) && WriteAll(file.Get(), bytes.data(), bytes.size(), problem);
    if (ok && (::fsync(file.Get()) != 0 || !file.Close())) {
        ok = false;
        problem = std::strerror(errno);
    }
    // Checked again just before: a link or a folder put under the name meanwhile is not replaced.
    if (ok && !CheckName(path, exists, existing, problem)) ok = false;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        problem = std::strerror(errno);
    }
    if (!ok) {
        if (problem.empty()) problem = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The new name reaches the disk with the folder.
    Descriptor folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get());
    return true;
}

}  // namespace kestrove
