// SPDX-License-Identifier: MIT
#include "hid/linux/hidraw_monitor.h"

#include <libudev.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrove::hidraw {

namespace {

// Events as the udev daemon passes them on, after its rules have run (device file permissions set).
class UdevMonitor final : public HidrawMonitor {
public:
    ~UdevMonitor() override {
        if (monitor_) udev_monitor_unref(monitor_);
        if (context_) udev_unref(context_);
    }

    bool Start() {
        context_ = udev_new();
        if (!context_) return false;
        monitor_ = udev_monitor_new_from_netlink(context_, "udev");
        if (!monitor_) return false;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0) return false;
        if (udev_monitor_enable_receiving(monitor_) < 0) return false;
        return udev_monitor_get_fd(monitor_) >= 0;
    }

    int Fd() const override { return udev_monitor_get_fd(monitor_); }

    bool Next(HidrawEvent& event) override {
        // The socket is non-blocking: null means nothing waits. Events that cannot be read are skipped.
        for (;;) {
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (!device) return false;
            const char* action = udev_device_get_action(device);
            const char* devnode = udev_device_get_devnode(device);
            const char* syspath = udev_device_get_syspath(device);
            const bool usable = action && devnode && syspath;
            if (usable) {
                event.action = action;
                event.devnode = devnode;
                event.syspath = syspath;
            }
            udev_device_unref(device);
            if (usable) return true;
        }
    }

private:
    udev* context_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

// Where no udev daemon runs (a minimal system or VM, device files made by devtmpfs), nobody passes
// events on: we read the kernel's own uevents from NETLINK_KOBJECT_UEVENT, multicast group 1.
class KernelUeventMonitor final : public HidrawMonitor {
public:
    ~KernelUeventMonitor() override {
        if (fd_ >= 0) ::close(fd_);
    }

    bool Start() {
        fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
        if (fd_ < 0) return false;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1;
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    int Fd() const override { return fd_; }

    bool Next(HidrawEvent& event) override {
        for (;;) {
            char buffer[8192];
            sockaddr_nl sender{};
            iovec iov{buffer, sizeof buffer};
            msghdr message{};
            message.msg_name = &sender;
            message.msg_namelen = sizeof sender;
            message.msg_iov = &iov;
            message.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOBUFS) continue;  // events were lost; read on with the ones that follow
                return false;                    // EAGAIN: nothing waits
            }
            // Only the kernel (port 0) speaks on this group; anything else, or a cut message, is dropped.
            if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC)) continue;
            if (ParseKernelUevent(buffer, static_cast<size_t>(n), event)) return true;
        }
    }

private:
    int fd_ = -1;
};

bool UdevDaemonRuns() { return ::access("/run/udev/control", F_OK) == 0; }

}  // namespace

std::unique_ptr<HidrawMonitor> HidrawMonitor::Open() {
    if (UdevDaemonRuns()) {
        auto monitor = std::make_unique<UdevMonitor>();
        if (monitor->Start()) return monitor;
    }
    auto monitor = std::make_unique<KernelUeventMonitor>();
    if (monitor->Start()) return monitor;
    return nullptr;
}

}  // namespace kestrove::hidraw
