// SPDX-License-Identifier: MIT
#include "commands/window_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "devinfo/device_info.h"
#include "hid/hid_device.h"
#include "shell/activity_log.h"
#include "shell/main_window_ops.h"
#include "shell/process_state.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove {

void OnHidConnection(MainWindowOps& window, uint32_t wParam) {
    CHidDevice& device = window.Device();
    if (wParam == 1) {
        window.ShowConnectionIndicator(true, "Connected!");
        window.SetStatusText("Status");
        window.SetProgressPos(0);
        AppendLog(window, "Device connected!", 1);
        LogWhenDeviceInUse(window);
        window.StartWorker(DeviceInfoWorker);
    } else {
        if (device.m_bConnected.load() == 0) {
            window.ShowConnectionIndicator(false, "No connection!");
            if (window.State().UpgradeJustCompleted.load() == 0) window.SetVersionTexts("", "");
            window.KillTimer(RETRY_TIMER_ID);
        }
        AppendLog(window, "Device disconnected!", 1);
    }
    window.EnableUpgrade(device.m_nDeviceCount.load() == 1);
}

const char* const CLOSE_REFUSED_DURING_UPGRADE = "The upgrade is running: the window can close once it has finished.";

const char* const DEVICE_IN_USE_LINE = "The device is in use by another Kestrove program!";

void LogWhenDeviceInUse(MainWindowOps& window) {
    if (window.Device().Platform().LastOpenError() == EBUSY) AppendLog(window, DEVICE_IN_USE_LINE, 1);
}

void OnWorkerNotStarted(MainWindowOps& window, WorkerEntry entry, const std::error_code& reason) {
    const bool upgrade = entry == UpgradeWorker;
    AppendLog(
        window,
        std::string(upgrade ? "Unable to start the upgrade: " : "Unable to query the device: ") + reason.message(), 1);
    if (upgrade && window.Device().m_bConnected.load() != 0) window.EnableUpgrade(true);
}

size_t PathLengthInCharacters(const std::string& path) {
    size_t count = 0;
    for (unsigned char c : path)
        if ((c & 0xC0) != 0x80) ++count;  // UTF-8: count every byte that starts a character
    return count;
}

void OnUpgradeCommand(MainWindowOps& window, WorkerEntry worker) {
    const std::string path = window.GetFirmwarePath();
    if (PathLengthInCharacters(path) < 3) {
        AppendLog(window, "Please select a hex file first!\n", 1);
        return;
    }
    if (!CanOpenFirmwareFile(path)) {
        AppendLog(window, "Unable to open hex file!\n", 1);
        return;
    }
    // Disabled before the worker starts, so a worker that ends at once leaves the button enabled.
    window.EnableUpgrade(false);
    window.StartWorker(worker);
}

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

bool IsAllDigits(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The open flags of one descriptor of a process, from /proc/<pid>/fdinfo/<fd> ("flags:\t0100002", octal).
bool ReadFdFlags(const std::string& fdinfoPath, long& flags) {
    std::ifstream in(fdinfoPath);
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string value;
            if (!(in >> value)) return false;
            char* end = nullptr;
            flags = std::strtol(value.c_str(), &end, 8);
            return end && *end == '\0';
        }
        std::string rest;
        std::getline(in, rest);
    }
    return false;
}

}  // namespace

WriterCheck CheckWritersByLease(int fd) {
    // A read lease is refused with EAGAIN while anyone holds the file open for writing. It needs
    // the file's owner (or CAP_LEASE) and a file system that grants leases; anything else = unknown.
    // A lease break would be signalled to us: make that signal SIGURG, ignored by default, so a
    // writer arriving in the moment we hold the lease cannot end the program.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return WriterCheck::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return WriterCheck::NoWriter;
    }
    if (errno == EAGAIN) return WriterCheck::Writer;
    return WriterCheck::Unknown;
}

WriterCheck CheckWritersByProcScan(dev_t device, ino_t inode) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return WriterCheck::Unknown;
    WriterCheck result = WriterCheck::NoWriter;
    while (dirent* process = ::readdir(proc)) {
        if (!IsAllDigits(process->d_name)) continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) continue;  // gone, or another user's process we may not look into
        while (dirent* entry = ::readdir(fds)) {
            if (!IsAllDigits(entry->d_name)) continue;
            struct stat target {};
            if (::stat((base + "/fd/" + entry->d_name).c_str(), &target) != 0) continue;
            if (target.st_dev != device || target.st_ino != inode) continue;
            long flags = 0;
            if (!ReadFdFlags(base + "/fdinfo/" + entry->d_name, flags)) continue;
            if ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR) {
                result = WriterCheck::Writer;
                break;
            }
        }
        ::closedir(fds);
        if (result == WriterCheck::Writer) break;
    }
    ::closedir(proc);
    return result;
}

bool CanOpenFirmwareFile(const std::string& path) {
    if (path.empty() || PathLengthInCharacters(path) >= FIRMWARE_PATH_LIMIT) return false;
    // Only a regular file is ever opened: opening a device node or a FIFO can have effects of its own.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    // Non-blocking, and checked again once open: the name may have been replaced meanwhile.
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return false;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // "Held open by another program": approximated as "open for writing by some process" (a
    // program still writing the file). The lease test sees every process; where it cannot be
    // used, the /proc scan sees the processes whose descriptors we may read (our user's).
    WriterCheck writers = CheckWritersByLease(file.fd);
    if (writers == WriterCheck::Unknown) writers = CheckWritersByProcScan(info.st_dev, info.st_ino);
    return writers != WriterCheck::Writer;
}

}  // namespace kestrove
