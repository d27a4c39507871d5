// SPDX-License-Identifier: MIT
#include "cli/udev_rule_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// POSIX leaves this declaration to the program; RunProgram hands it on so that the child inherits
// the environment.
extern char** environ;

namespace kestrove::cli {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now; false when close reports a failed write.
    bool Close() {
        const int fd = fd_;
        // Forgotten before closing, so the destructor cannot close the same number again after it
        // has been reused elsewhere.
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// write may take only part: if 4 of 10 bytes go out, the next call starts at offset 4 with 6 left.
// An interrupted call is retried; a return of 0 counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads errno, so it has to be called straight after the failed call.
std::string Reason(const std::string& what, const std::string& path) {
    const bool denied = errno == EACCES || errno == EPERM;
    return what + " " + path + ": " + std::strerror(errno) + (denied ? " (run as root)" : "");
}

}  // namespace

// Parents come first by recursion: for /etc/udev/rules.d with only /etc present, the calls climb
// to /etc, then create udev and rules.d on the way back. A path that already exists keeps its
// mode.
bool MakeFolders(const std::string& folder, std::string& error) {
    struct stat info;
    if (folder.empty() || stat(folder.c_str(), &info) == 0) return true;
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), error)) return false;
    // EEXIST is accepted because another process may create the folder after the stat. The umask
    // trims mkdir's mode (0755 under 077 becomes 0700), hence the chmod.
    if ((mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) || chmod(folder.c_str(), 0755) != 0) {
        error = Reason("cannot create", folder);
        return false;
    }
    return true;
}

bool WriteRuleFile(const std::string& folder, const std::string& name, const std::string& text, std::string& error) {
    const std::string path = folder + "/" + name;
    // Placed in the target folder so that the rename stays within one file system. The random
    // ending also keeps udev, which reads only names ending in .rules, from picking it up.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    FileDescriptor file(mkstemp(temporary.data()));
    if (file.Get() < 0) {
        error = Reason("cannot write in", folder);
        return false;
    }
    // mkstemp creates the file with mode 0600, so the mode is widened here. fsync puts the
    // contents on disk before the rename makes them visible under the final name.
    bool ok = fchmod(file.Get(), 0644) == 0 && WriteAll(file.Get(), text) && fsync(file.Get()) == 0;
    if (!ok) error = Reason("cannot write", temporary);
    if (ok && !file.Close()) {
        ok = false;
        error = Reason("cannot write", temporary);
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = Reason("cannot replace", path);
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
}

// The pointers in args borrow argv's strings, and argv needs at least one entry, the program's
// name.
int RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (spawned != 0) {
        // posix_spawnp returns its error instead of setting errno, where callers look for it.
        errno = spawned;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The reload precedes the trigger so that the replayed events meet the new rules; a failed step
// ends the sequence.
ReloadResult ReloadUdev(const ProgramRunner& run, std::string& message) {
    const std::vector<std::vector<std::string>> steps = {
        {"udevadm", "control", "--reload-rules"},
        {"udevadm", "trigger", "--subsystem-match=hidraw", "--action=change"},
    };
    for (const auto& step : steps) {
        std::string line;
        for (const std::string& arg : step) line += (line.empty() ? "" : " ") + arg;
        // Cleared so that an ENOENT left by earlier work cannot pass for a missing udevadm.
        errno = 0;
        const int status = run(step);
        if (status == -1 && errno == ENOENT) {
            message = "udevadm not found: the rule applies when udev starts";
            return ReloadResult::NoUdev;
        }
        if (status != 0) {
            message = line + (status == -1 ? std::string(" cannot be started: ") + std::strerror(errno)
                                           : " failed (exit status " + std::to_string(status) + ")");
            return ReloadResult::Failed;
        }
    }
    message = "udev rules reloaded, hidraw devices replayed";
    return ReloadResult::Reloaded;
}

}  // namespace kestrove::cli
