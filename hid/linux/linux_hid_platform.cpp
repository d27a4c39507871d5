// SPDX-License-Identifier: MIT
#include "hid/linux/linux_hid_platform.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "hid/linux/hidraw_monitor.h"
#include "hid/linux/hidraw_node.h"
#include "hid/linux/hidraw_transfer.h"
#include "hid/linux/interface_path.h"
#include "hid/report_descriptor.h"

namespace kestrove::hidraw {

namespace {

// One libudev context per operation: contexts must not be shared between threads.
struct UdevContext {
    // udev_new returns null on failure, so each user tests context before passing it on.
    udev* context = udev_new();
    ~UdevContext() {
        if (context) udev_unref(context);
    }
};

// A fixed list filled in one pass, so an index keeps its meaning while devices come and go. A node
// that could not be described holds a PathFailed entry of its own, which lets a caller tell it
// from the end of the list and go on.
class SnapshotInterfaceSet final : public HidInterfaceSet {
public:
    void Add(EnumResult result, std::string path = {}) { entries_.emplace_back(result, std::move(path)); }

    EnumResult Enumerate(size_t index, std::string& path) override {
        if (index >= entries_.size()) return EnumResult::NoMoreItems;
        // path is written only for an Ok entry; otherwise the caller's string stays as it was.
        if (entries_[index].first == EnumResult::Ok) path = entries_[index].second;
        return entries_[index].first;
    }

private:
    std::vector<std::pair<EnumResult, std::string>> entries_;
};

// The interface a path names, as it is now: the node's file must be a hidraw device that sysfs still
// knows, with the ids the path names, and (where its descriptor can be read) the collection must exist.
bool ResolveInterface(dev_t devnum, const InterfacePath& path, HidrawNode& node) {
    // Declared first and released on each return by its destructor, after the lookup below has
    // finished with it.
    UdevContext udev;
    if (!udev.context) return false;
    if (!DescribeHidrawDevnum(udev.context, devnum, path.devnode, node)) return false;
    if (node.vendorId != path.vendorId || node.productId != path.productId) return false;
    if (node.descriptorRead && node.descriptor.Ok() && path.collection > node.descriptor.collections.size())
        return false;
    return true;
}

// Paths count collections from 1 and the vector from 0, so col01 is collections[0]. The pointer
// leads into node and is good only while node lives unchanged. Null covers an unread or unparsed
// descriptor as well as an index out of range.
const HidCollectionInfo* Collection(const HidrawNode& node, unsigned index) {
    if (!node.descriptorRead || !node.descriptor.Ok() || index == 0 || index > node.descriptor.collections.size())
        return nullptr;
    return &node.descriptor.collections[index - 1];
}

HidCaps CapsOf(const HidCollectionInfo& collection) {
    HidCaps caps;
    caps.UsagePage = collection.usagePage;
    caps.Usage = collection.usage;
    caps.InputReportByteLength = collection.inputReportByteLength;
    caps.OutputReportByteLength = collection.outputReportByteLength;
    return caps;
}

}  // namespace

// What stands behind one HidHandle. A probe holds only the attributes and caps copied when it was
// opened; a read/write handle also owns a descriptor, a stream and a lock. It is held by
// shared_ptr, so a transfer that has looked it up keeps it alive past Close.
struct LinuxHidPlatform::Handle {
    HidAttributes attributes;
    CapsResult capsResult = CapsResult::Failed;
    HidCaps caps;
    // Read/write handles only.
    int fd = -1;
    std::unique_ptr<ReportStream> stream;
    std::unique_ptr<NodeLock> nodeLock;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        stream.reset();  // its input thread stops before the descriptor goes
        if (fd >= 0) ::close(fd);
        nodeLock.reset();  // this program's last handle on the node lets the lock go
    }

    // False when the stream's input thread cannot be started.
    bool StartStream(const InputReportFilter& filter) {
        // InputQueue reports a failed eventfd or thread start as std::system_error. It ends here
        // as false, which both callers turn into EAGAIN, and stream stays null.
        try {
            stream = std::make_unique<ReportStream>(fd, filter);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Copies what later calls need, so the HidrawNode may go once the open is done.
    // NoPreparsedData means the descriptor could not be read; Failed means it was read but did not
    // parse or lacks this collection. The ids are filled in either way.
    void Describe(const HidrawNode& node, unsigned collection) {
        attributes.VendorID = node.vendorId;
        attributes.ProductID = node.productId;
        if (!node.descriptorRead) {
            capsResult = CapsResult::NoPreparsedData;
        } else if (const HidCollectionInfo* info = Collection(node, collection)) {
            capsResult = CapsResult::Ok;
            caps = CapsOf(*info);
        } else {
            capsResult = CapsResult::Failed;
        }
    }
};

LinuxHidPlatform::LinuxHidPlatform() = default;
LinuxHidPlatform::~LinuxHidPlatform() = default;

// Ids count up from 1. The loop passes over ids still in handles_ and over values that are not
// positive, so a new handle cannot take the place of one still open.
HidHandle LinuxHidPlatform::Add(std::shared_ptr<Handle> handle) {
    std::lock_guard<std::mutex> guard(handlesLock_);
    while (nextHandle_ <= 0 || handles_.count(nextHandle_)) nextHandle_ = nextHandle_ <= 0 ? 1 : nextHandle_ + 1;
    const HidHandle id = nextHandle_++;
    handles_.emplace(id, std::move(handle));
    return id;
}

// Returns a share in the handle, so handlesLock_ is held for the lookup alone. Transfers then wait
// without it and do not hold up calls on other handles.
std::shared_ptr<LinuxHidPlatform::Handle> LinuxHidPlatform::Find(HidHandle handle) const {
    std::lock_guard<std::mutex> guard(handlesLock_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

// Scans the hidraw subsystem once and returns a snapshot. Null means the scan itself failed, which
// differs from an empty set, where no node was found. A node with several collections adds one
// entry for each of its paths.
std::unique_ptr<HidInterfaceSet> LinuxHidPlatform::GetInterfaceSet() {
    UdevContext udev;
    if (!udev.context) return nullptr;
    udev_enumerate* enumerate = udev_enumerate_new(udev.context);
    if (!enumerate) return nullptr;
    if (udev_enumerate_add_match_subsystem(enumerate, "hidraw") < 0 || udev_enumerate_scan_devices(enumerate) < 0) {
        udev_enumerate_unref(enumerate);
        return nullptr;
    }
    auto set = std::make_unique<SnapshotInterfaceSet>();
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        udev_device* device = udev_device_new_from_syspath(udev.context, udev_list_entry_get_name(entry));
        HidrawNode node;
        const bool described = DescribeHidrawDevice(device, node);
        if (device) udev_device_unref(device);
        if (!described) {
            set->Add(EnumResult::PathFailed);
            continue;
        }
        std::vector<std::string> paths = node.InterfacePaths();
        for (const auto& path : paths) set->Add(EnumResult::Ok, path);
        // The set took copies above, so the vector can be moved. TakeBroadcasts hands this same
        // registry to MapHidrawEvent.
        seenPaths_.Remember(node.devnode, std::move(paths));
    }
    udev_enumerate_unref(enumerate);
    return set;
}

// Does not open the node here: stat gives the device number, and ResolveInterface checks the ids
// and collection in the path against it. GetAttributes and GetCaps later answer from the copy that
// Describe makes, not from the device.
HidHandle LinuxHidPlatform::OpenProbe(const std::string& path) {
    InterfacePath parsed;
    if (!ParseInterfacePath(path, parsed)) return INVALID_HID_HANDLE;
    struct stat st {};
    if (::stat(parsed.devnode.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return INVALID_HID_HANDLE;
    HidrawNode node;
    if (!ResolveInterface(st.st_rdev, parsed, node)) return INVALID_HID_HANDLE;
    auto handle = std::make_shared<Handle>();
    handle->Describe(node, parsed.collection);
    return Add(std::move(handle));
}

bool LinuxHidPlatform::GetAttributes(HidHandle probe, HidAttributes& attributes) {
    const auto handle = Find(probe);
    if (!handle) return false;
    attributes = handle->attributes;
    return true;
}

// caps is written only when the result is Ok. An unknown handle gives NoPreparsedData, the same
// answer as a descriptor that could not be read.
CapsResult LinuxHidPlatform::GetCaps(HidHandle probe, HidCaps& caps) {
    const auto handle = Find(probe);
    if (!handle) return CapsResult::NoPreparsedData;
    if (handle->capsResult == CapsResult::Ok) caps = handle->caps;
    return handle->capsResult;
}

namespace {

// Why this thread's last read/write open failed (errno), 0 when it did not.
thread_local int lastOpenError = 0;

}  // namespace

int LinuxHidPlatform::LastOpenError() { return lastOpenError; }

// Runs from the checks that need no descriptor to those that do: parse, stat, lookup, open, fstat,
// lock, stream. From the open on, Handle owns the descriptor, so each later return closes it
// through ~Handle.
HidHandle LinuxHidPlatform::OpenReadWrite(const std::string& path) {
    lastOpenError = 0;
    // Each way out says why: the reason a user can act on (permission, a node gone, busy).
    const auto fail = [](int error) {
        // error arrives by value, so errno is saved before ~Handle runs and its close can change
        // it.
        lastOpenError = error;
        return INVALID_HID_HANDLE;
    };
    InterfacePath parsed;
    if (!ParseInterfacePath(path, parsed)) return fail(EINVAL);
    // Only a hidraw node is ever opened (opening some other device files has effects of its own), and
    // the file opened must be the device that was looked at.
    struct stat before {};
    if (::stat(parsed.devnode.c_str(), &before) != 0) return fail(errno);
    if (!S_ISCHR(before.st_mode)) return fail(ENODEV);
    HidrawNode node;
    if (!ResolveInterface(before.st_rdev, parsed, node)) return fail(ENODEV);
    // Without the collection's report ids its input reports cannot be told from the others'.
    const HidCollectionInfo* collection = Collection(node, parsed.collection);
    if (!collection) return fail(ENODEV);
    auto handle = std::make_shared<Handle>();
    // O_NONBLOCK is required by InputQueue::Drain, which reads until EAGAIN with its lock held; a
    // blocking descriptor would leave it stuck there once the node was empty.
    handle->fd = ::open(parsed.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle->fd < 0) return fail(errno);
    struct stat opened {};
    // fstat asks the open descriptor, not the path, so a path that has come to lead to another
    // device number since the stat is noticed here.
    if (::fstat(handle->fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != before.st_rdev)
        return fail(ENODEV);
    // Taken before StartStream, because the input thread starts to take reports off the node at
    // once and must not do so when the lock was refused.
    handle->nodeLock = nodeLocks_.Take(handle->fd);
    if (!handle->nodeLock) return fail(errno);
    handle->Describe(node, parsed.collection);
    if (!handle->StartStream(InputReportFilter::ForCollection(*collection, node.descriptor.numberedReports)))
        return fail(EAGAIN);
    return Add(std::move(handle));
}

// No node is looked up here, so the attributes keep their defaults and the caps come straight from
// the collection passed in. fd goes into the Handle before anything can fail; that is what closes
// it on the failing returns.
HidHandle LinuxHidPlatform::AdoptReadWrite(int fd, const HidCollectionInfo& collection, bool numberedReports) {
    lastOpenError = 0;
    auto handle = std::make_shared<Handle>();
    handle->fd = fd;
    if (fd < 0) {
        lastOpenError = EBADF;
        return INVALID_HID_HANDLE;
    }
    handle->nodeLock = nodeLocks_.Take(fd);
    if (!handle->nodeLock) {
        lastOpenError = errno;
        return INVALID_HID_HANDLE;
    }
    handle->capsResult = CapsResult::Ok;
    handle->caps = CapsOf(collection);
    if (!handle->StartStream(InputReportFilter::ForCollection(collection, numberedReports))) {
        lastOpenError = EAGAIN;
        return INVALID_HID_HANDLE;
    }
    return Add(std::move(handle));
}

void LinuxHidPlatform::Close(HidHandle handle) {
    // Declared outside the locked block so that the last reference goes after handlesLock_ is
    // released. ~Handle joins the input thread, and calls on other handles would otherwise wait
    // for that.
    std::shared_ptr<Handle> closing;
    {
        std::lock_guard<std::mutex> guard(handlesLock_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) return;
        closing = std::move(it->second);
        handles_.erase(it);
    }
    // The descriptor closes here, or when a transfer still running on it ends.
}

// h keeps the Handle alive for the whole transfer, even when another thread calls Close meanwhile.
// A probe has no stream, so writing to it fails; Read works the same way.
TransferResult LinuxHidPlatform::Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) {
    const auto h = Find(handle);
    if (!h || !h->stream) return TransferResult::Failed;
    return h->stream->Write(data, length, timeoutMs);
}

TransferResult LinuxHidPlatform::Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) {
    const auto h = Find(handle);
    if (!h || !h->stream) return TransferResult::Failed;
    return h->stream->Read(data, length, timeoutMs);
}

bool LinuxHidPlatform::SetNumInputBuffers(HidHandle handle, unsigned count) {
    // The kernel's own queue has a fixed size; ours, which it is emptied into, takes the count.
    const auto h = Find(handle);
    // A count of 0 is refused here, whereas InputQueue::SetLimit by itself would raise it to 1.
    if (!h || !h->stream || count == 0) return false;
    h->stream->SetInputLimit(count);
    return true;
}

void LinuxHidPlatform::Sleep(uint32_t ms) {
    // 1500 ms becomes 1 s and 500000000 ns, which keeps the nanoseconds below one second as
    // nanosleep demands. When a signal interrupts it, nanosleep stores the rest in left, so the
    // loop sleeps only what remains.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

int LinuxHidPlatform::StartNotifications() {
    // A repeated call keeps the monitor and returns the same descriptor. After a failed open
    // monitor_ is still null, so the next call tries again.
    if (!monitor_) monitor_ = HidrawMonitor::Open();
    return monitor_ ? monitor_->Fd() : -1;
}

std::vector<DeviceBroadcast> LinuxHidPlatform::TakeBroadcasts() {
    std::vector<DeviceBroadcast> broadcasts;
    if (!monitor_) return broadcasts;
    // Describes the node of an event from its syspath, with a udev context of its own for each
    // call. False tells MapHidrawEvent that no paths could be had this way.
    const NodePathLookup lookup = [](const HidrawEvent& event, std::vector<std::string>& paths) {
        UdevContext udev;
        if (!udev.context) return false;
        udev_device* device = udev_device_new_from_syspath(udev.context, event.syspath.c_str());
        HidrawNode node;
        const bool described = DescribeHidrawDevice(device, node);
        if (device) udev_device_unref(device);
        if (!described) return false;
        // The paths are built on the name the event carries, whatever name the description gave.
        node.devnode = event.devnode;
        paths = node.InterfacePaths();
        return true;
    };
    HidrawEvent event;
    // Takes events until Next has no more, so one call empties what is waiting. One event can add
    // several broadcasts or none, and they keep the order of the events.
    while (monitor_->Next(event)) {
        auto mapped = MapHidrawEvent(event, seenPaths_, lookup);
        for (auto& b : mapped) broadcasts.push_back(std::move(b));
    }
    return broadcasts;
}

}  // namespace kestrove::hidraw
