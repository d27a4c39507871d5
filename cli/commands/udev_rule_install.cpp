// SPDX-License-Identifier: MIT
#include "cli/commands/udev_rule_install.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/written_file.h"

// Creates folders, writes a rule file and runs udevadm so that udev takes the rule up. These are
// separate steps which the caller puts in order: WriteRuleFile does not call MakeFolders, and
// ReloadUdev has a use only once the rule is in place. ReloadUdev finds the program itself but
// starts it through the runner it is given. Such a runner must follow RunProgram's convention of
// -1 with errno set, since that is how a missing program is told from a failing one.
extern char** environ;

namespace kestrove::cli {

namespace {

// Reads errno, so call it directly after the failed call, before another call can change the
// value.
std::string Reason(const std::string& what, const std::string& path) {
    const bool denied = errno == EACCES || errno == EPERM;
    return what + " " + path + ": " + std::strerror(errno) + (denied ? " (run as root)" : "");
}

}  // namespace

// Works from the innermost folder outwards and creates on the way back: with only /etc present,
// /etc/udev/rules.d first asks for /etc/udev, which asks for /etc and stops there. A path that
// already exists keeps its mode.
bool MakeFolders(const std::string& folder, std::string& error) {
    struct stat info;
    if (folder.empty() || stat(folder.c_str(), &info) == 0) return true;
    const size_t slash = folder.find_last_of('/');
    // A slash at position 0 is the root, which needs no creating; without that test the parent of
    // /etc would be an empty name.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), error)) return false;
    // EEXIST is accepted because another process may create the folder after the stat above. The
    // chmod is needed because mkdir's mode is reduced by the umask: 077 would leave 0700.
    if ((mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) || chmod(folder.c_str(), 0755) != 0) {
        error = Reason("cannot create", folder);
        return false;
    }
    return true;
}

bool WriteRuleFile(const std::string& folder, const std::string& name, const std::string& text, std::string& error) {
    const std::string path = folder + "/" + name;
    std::string problem;
    if (WriteFileReplacing(path, text, 0644, problem)) return true;
    // The cause arrives here only as text, so the hint depends on problem containing strerror's
    // wording.
    const bool denied = problem.find(std::strerror(EACCES)) != std::string::npos ||
                        problem.find(std::strerror(EPERM)) != std::string::npos;
    error = "cannot write " + path + ": " + problem + (denied ? " (run as root)" : "");
    return false;
}

const std::vector<std::string> SYSTEM_PROGRAM_FOLDERS = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

std::string FindSystemProgram(const std::string& name, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + name;
        struct stat info;
        // The regular-file test matters because a folder can pass the X_OK check too.
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

int RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of promising to set errno, hence the copy
    // below. The pointers in args borrow from argv, which outlives this call.
    const int spawned = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (spawned != 0) {
        errno = spawned;
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // Death by a signal is reported as shells do, signal 9 as 137, which keeps it apart from -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ReloadResult ReloadUdev(const ProgramRunner& run, const std::vector<std::string>& folders, std::string& message) {
    const std::string udevadm = FindSystemProgram("udevadm", folders);
    if (udevadm.empty()) {
        message = "udevadm not found: the rule applies when udev starts";
        return ReloadResult::NoUdev;
    }
    // The order matters: the replayed events must meet the rules already reloaded.
    const std::vector<std::vector<std::string>> steps = {
        {udevadm, "control", "--reload-rules"},
        {udevadm, "trigger", "--subsystem-match=hidraw", "--action=change"},
    };
    for (const auto& step : steps) {
        std::string line;
        for (const std::string& arg : step) line += (line.empty() ? "" : " ") + arg;
        // Cleared so that a runner returning -1 without setting errno is not judged by an older
        // ENOENT.
        errno = 0;
        const int status = run(step);
        // The program can still disappear between the search and the start.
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
