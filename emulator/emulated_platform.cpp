// SPDX-License-Identifier: MIT
#include "emulator/emulated_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>

#include "emulator/interface_path.h"
#include "hid/hid_device.h"

namespace kestrove {

namespace {

// Simulates HID devices in memory: they arrive, get paths, are enumerated and opened, and exchange
// reports with the program. Write hands a report to the collection's responder, whose Channel
// queues the answers; Read takes them from that queue or waits on the clock. One mutex guards the
// shared state, and methods ending in Locked expect it to be held. Handles and channels remember
// an attachment number, so they go dead when their device leaves, even if it returns. A reboot
// asked for by a responder waits until the host has read what is queued.
constexpr size_t INPUT_QUEUE_LIMIT = 64;  // reports kept per collection; the oldest goes first

// An away device has a return scheduled after a reboot; a detached one stays gone until Reattach.
enum DeviceState { kAttached, kAway, kDetached };

}  // namespace

struct EmulatedPlatform::Device {
    EmulatedDevice description;
    int state = kDetached;
    uint64_t attachment = 0;  // new value at every arrival and departure: a handle names one attachment
    int node = -1;            // node number while attached (the hidraw number on Linux)
    // One queue per collection, under the same index as in description.collections.
    std::vector<std::deque<std::vector<uint8_t>>> queues;
    // A reboot asked for but not yet carried out; the device stays attached until the queue of
    // rebootCollection is empty.
    bool rebootPending = false;
    uint32_t rebootAwayMs = 0;
    size_t rebootCollection = 0;
};

struct EmulatedPlatform::HandleInfo {
    bool readWrite = false;
    DeviceId device = 0;
    uint64_t attachment = 0;
    size_t collection = 0;
    // Kept here because the device's own node becomes -1 when it leaves, while the number must
    // stay taken as long as this handle is open.
    int node = -1;  // the hidraw number it was opened on
};

// A snapshot of the interfaces present when it was made: indexes stay stable while devices come
// and go, and a listed path may be out of date by the time it is opened. It must be destroyed
// before the platform, whose mutex and counter its destructor uses.
class EmulatedPlatform::InterfaceSet : public HidInterfaceSet {
public:
    struct Entry {
        std::string path;
        DeviceId device;
        size_t collection;
    };

    InterfaceSet(EmulatedPlatform& platform, std::vector<Entry> entries)
        : platform_(platform), entries_(std::move(entries)) {}
    ~InterfaceSet() override {
        std::lock_guard<std::mutex> guard(platform_.mutex_);
        --platform_.liveSets_;
    }

    EnumResult Enumerate(size_t index, std::string& path) override {
        std::lock_guard<std::mutex> guard(platform_.mutex_);
        EnumResult fault;
        // Asked before the range check, so an injected result takes precedence over the normal end
        // of the list.
        if (platform_.faults_.EnumerationFault(index, fault)) return fault;
        if (index >= entries_.size()) return EnumResult::NoMoreItems;
        const Entry& entry = entries_[index];
        // The caller's path is left untouched in this case.
        if (platform_.faults_.Interface(entry.device, entry.collection).pathFetch) return EnumResult::PathFailed;
        path = entry.path;
        return EnumResult::Ok;
    }

private:
    EmulatedPlatform& platform_;
    std::vector<Entry> entries_;
};

// What a responder gets with one output report: bound to the attachment and collection that took it.
// It lives only for the responder's call, inside the Write that holds the platform's lock, and works
// under that lock.
class EmulatedPlatform::Channel : public ReportChannel {
public:
    Channel(EmulatedPlatform& platform, DeviceId device, uint64_t attachment, size_t collection)
        : platform_(platform), device_(device), attachment_(attachment), collection_(collection) {}

    void SendInputReport(const uint8_t* data, size_t length) override {
        if (Device* device = Live()) platform_.QueueLocked(*device, collection_, data, length);
    }
    void Reboot(uint32_t awayMs) override {
        Device* device = Live();
        if (!device) return;
        // Only noted here. Leaving at once would clear the queues, and with them the answer to the
        // very request that asked for the reboot.
        device->rebootPending = true;
        device->rebootAwayMs = awayMs;
        device->rebootCollection = collection_;
    }
    void PowerCut() override {
        // Acts at once, unlike Reboot. The departure changes the attachment number, so anything
        // sent later through this channel is dropped.
        if (Device* device = Live()) platform_.LeaveLocked(*device, kDetached);
    }

private:
    // Being attached is not enough: a device that left and came back has a new attachment number,
    // and a channel from before must not reach it.
    Device* Live() {
        Device* device = platform_.FindDeviceLocked(device_);
        if (!device || device->state != kAttached || device->attachment != attachment_) return nullptr;
        return device;
    }

    EmulatedPlatform& platform_;
    DeviceId device_;
    uint64_t attachment_;
    size_t collection_;
};

EmulatedPlatform::EmulatedPlatform(EmulatedClock clock) : clock_(clock, mutex_) {
    // The record lists grow with each call, so under a real-time clock they stay off until
    // KeepRecords(true). The read and write counters run either way.
    records_.keep = clock == EmulatedClock::Virtual;
}

EmulatedPlatform::~EmulatedPlatform() {
    // Must come before the notify: a Read woken while the clock still ran would go back to waiting
    // instead of returning TimedOut.
    clock_.Stop();
    {
        std::lock_guard<std::mutex> guard(mutex_);  // a read that saw the clock running waits by now
        changed_.notify_all();
    }
}

// ---- Devices ---------------------------------------------------------------------------------------

EmulatedPlatform::DeviceId EmulatedPlatform::Add(EmulatedDevice description) {
    std::lock_guard<std::mutex> guard(mutex_);
    return AddLocked(std::move(description));
}

// The device is registered but not attached: it has no node and no path and is not enumerated
// until AttachLocked.
EmulatedPlatform::DeviceId EmulatedPlatform::AddLocked(EmulatedDevice description) {
    DeviceId id = nextDeviceId_++;
    auto device = std::make_unique<Device>();
    // Must come before the move below, which takes the collections out of description; their
    // number would be lost.
    device->queues.resize(description.collections.size());
    device->description = std::move(description);
    devices_[id] = std::move(device);
    return id;
}

EmulatedPlatform::DeviceId EmulatedPlatform::Attach(EmulatedDevice description) {
    std::lock_guard<std::mutex> guard(mutex_);
    DeviceId id = AddLocked(std::move(description));
    AttachLocked(id, *devices_[id]);
    return id;
}

bool EmulatedPlatform::Detach(DeviceId id) {
    std::lock_guard<std::mutex> guard(mutex_);
    Device* device = FindDeviceLocked(id);
    if (!device || device->state == kDetached) return false;
    // Only an attached device goes through LeaveLocked. One that is away has already posted its
    // removal broadcasts, so changing the state is enough.
    if (device->state == kAttached)
        LeaveLocked(*device, kDetached);
    else
        device->state = kDetached;  // away after a reboot: it no longer comes back
    return true;
}

// Also brings back a device that is away early. Its scheduled return then finds another attachment
// number and does nothing.
bool EmulatedPlatform::Reattach(DeviceId id) {
    std::lock_guard<std::mutex> guard(mutex_);
    Device* device = FindDeviceLocked(id);
    if (!device || device->state == kAttached) return false;
    AttachLocked(id, *device);
    return true;
}

bool EmulatedPlatform::IsAttached(DeviceId id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    Device* device = FindDeviceLocked(id);
    return device && device->state == kAttached;
}

std::string EmulatedPlatform::Path(DeviceId id, size_t collection) const {
    std::lock_guard<std::mutex> guard(mutex_);
    Device* device = FindDeviceLocked(id);
    if (!device || device->state != kAttached || collection >= device->description.collections.size()) return {};
    return PathLocked(*device, collection);
}

// The path contains the node number, so it is meaningful only while the device is attached, and it
// changes when the device returns on another node.
std::string EmulatedPlatform::PathLocked(const Device& device, size_t collection) const {
    return EmulatedInterfacePath(device.node, device.description.vendorId, device.description.productId, collection);
}

void EmulatedPlatform::AttachLocked(DeviceId id, Device& device) {
    // The lowest free node number, as the kernel hands them out. A number stays taken while a read/write
    // handle on it is open, even after its device has gone, so a device that comes back while the program
    // still holds its old node gets a new number (and a new path).
    std::set<int> used;
    for (const auto& entry : devices_)
        if (entry.second->state == kAttached) used.insert(entry.second->node);
    for (const auto& entry : handles_)
        if (entry.second->readWrite) used.insert(entry.second->node);
    // With devices on nodes 0 and 2 the new one gets 1; if a read/write handle is still open on 1,
    // it gets 3.
    int node = 0;
    while (used.count(node)) ++node;

    device.node = node;
    device.state = kAttached;
    device.attachment = nextAttachment_++;
    device.rebootPending = false;
    // Attaching starts with empty queues and no pending reboot, whatever happened during the last
    // attachment.
    for (auto& queue : device.queues) queue.clear();
    attachOrder_.push_back(id);

    for (size_t c = 0; c < device.description.collections.size(); ++c)
        broadcasts_.Post(DBT_DEVICEARRIVAL, PathLocked(device, c));

    // A responder shared by several collections powers up once per arrival. It is called with the
    // platform's mutex held, so OnPowerUp must not call the platform's locking methods.
    std::set<Responder*> powered;
    for (const auto& collection : device.description.collections)
        if (collection.responder && powered.insert(collection.responder.get()).second)
            collection.responder->OnPowerUp();
    changed_.notify_all();
}

void EmulatedPlatform::LeaveLocked(Device& device, int newState) {
    if (device.state != kAttached) return;
    // Posted first, because the removed paths are built from the node number that is cleared
    // below.
    for (size_t c = 0; c < device.description.collections.size(); ++c)
        broadcasts_.Post(DBT_DEVICEREMOVECOMPLETE, PathLocked(device, c));
    for (auto it = attachOrder_.begin(); it != attachOrder_.end(); ++it) {
        if (devices_.at(*it).get() == &device) {
            attachOrder_.erase(it);
            break;
        }
    }
    device.state = newState;
    device.node = -1;
    // Renewed on departure as well as on arrival. Open handles stop matching, and a reboot uses
    // this value as the token for its return.
    device.attachment = nextAttachment_++;
    device.rebootPending = false;
    // Reports the host has not read are lost with the device.
    for (auto& queue : device.queues) queue.clear();
    // Wakes a pending Read, which finds its device gone and fails instead of waiting for its time
    // limit.
    changed_.notify_all();
}

// Called after each completed Write and after each report taken by Read. With a reset's answer
// still queued, the call from Write does nothing; the Read that takes the answer calls again, and
// then the device leaves.
void EmulatedPlatform::MaybeLeaveAfterRebootLocked(Device& device) {
    if (device.state != kAttached || !device.rebootPending) return;
    if (!device.queues[device.rebootCollection].empty()) return;

    uint32_t awayMs = device.rebootAwayMs;
    DeviceId id = 0;
    for (const auto& entry : devices_)
        if (entry.second.get() == &device) id = entry.first;
    LeaveLocked(device, kAway);
    // Taken after LeaveLocked, which renews the number. If it is 6 here and the device is
    // reattached early, it becomes 7, and the scheduled return no longer matches.
    uint64_t token = device.attachment;
    PlatformClock::Event back;
    back.owned = true;
    // Calls AttachLocked without taking the mutex, so it relies on running with the mutex held. It
    // looks the device up again by id instead of keeping a pointer.
    back.action = [this, id, token] {
        Device* away = FindDeviceLocked(id);
        if (away && away->state == kAway && away->attachment == token) AttachLocked(id, *away);
    };
    clock_.After(awayMs, std::move(back));
}

// ---- Input reports ---------------------------------------------------------------------------------

void EmulatedPlatform::QueueLocked(Device& device, size_t collection, const uint8_t* data, size_t length) {
    // Each queued report has exactly the collection's input length: 3 bytes sent to a 42-byte
    // collection are followed by 39 zeros, and a longer report is cut.
    std::vector<uint8_t> report(device.description.collections[collection].inputLength, 0);
    std::memcpy(report.data(), data, std::min(length, report.size()));
    auto& queue = device.queues[collection];
    // The 65th unread report pushes out the first, so a host that does not read loses the oldest
    // input and memory use stays bounded.
    if (queue.size() >= INPUT_QUEUE_LIMIT) queue.pop_front();
    queue.push_back(std::move(report));
    changed_.notify_all();
}

bool EmulatedPlatform::QueueInputReport(DeviceId id, size_t collection, const std::vector<uint8_t>& report) {
    std::lock_guard<std::mutex> guard(mutex_);
    Device* device = FindDeviceLocked(id);
    if (!device || device->state != kAttached || collection >= device->description.collections.size()) return false;
    QueueLocked(*device, collection, report.data(), report.size());
    return true;
}

bool EmulatedPlatform::InjectInputReport(DeviceId id, const std::vector<uint8_t>& report) {
    std::lock_guard<std::mutex> guard(mutex_);
    Device* device = FindDeviceLocked(id);
    // An empty report is turned away because its first byte, the report id, chooses the
    // collection.
    if (!device || device->state != kAttached || report.empty()) return false;
    for (size_t c = 0; c < device->description.collections.size(); ++c) {
        const auto& ids = device->description.collections[c].reportIds;
        if (std::find(ids.begin(), ids.end(), report[0]) != ids.end()) {
            QueueLocked(*device, c, report.data(), report.size());
            return true;
        }
    }
    return false;
}

// Needs no check that the device is attached, since its queues are emptied when it leaves.
size_t EmulatedPlatform::QueuedInputReports(DeviceId id, size_t collection) const {
    std::lock_guard<std::mutex> guard(mutex_);
    Device* device = FindDeviceLocked(id);
    if (!device || collection >= device->queues.size()) return 0;
    return device->queues[collection].size();
}

// ---- Faults ----------------------------------------------------------------------------------------

void EmulatedPlatform::SetFaults(DeviceId id, size_t collection, const InterfaceFaults& faults) {
    std::lock_guard<std::mutex> guard(mutex_);
    Device* device = FindDeviceLocked(id);
    // Filed under the device id and not the attachment, so the setting is not tied to one arrival.
    // An unknown device or collection is ignored.
    if (device && collection < device->description.collections.size()) faults_.SetInterface(id, collection, faults);
}

void EmulatedPlatform::FailInterfaceSet(bool fail) {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.FailInterfaceSet(fail);
}

void EmulatedPlatform::FailEnumerationAt(size_t index, EnumResult how) {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.FailEnumerationAt(index, how);
}

void EmulatedPlatform::FailWrite(unsigned k, TransferResult how) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Turns a relative number into an absolute one: after 10 writes, k = 1 means write 11, the
    // next one. k = 0 is ignored. FailRead and CutPowerAtWrite count the same way.
    if (k > 0) faults_.FailWrite(records_.writes + k, how);
}

void EmulatedPlatform::FailRead(unsigned k, TransferResult how) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (k > 0) faults_.FailRead(records_.reads + k, how);
}

void EmulatedPlatform::CutPowerAtWrite(unsigned k, PowerCutPoint point) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (k > 0) faults_.CutPowerAtWrite(records_.writes + k, point);
}

void EmulatedPlatform::ClearFaults() {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.Clear();
}

// ---- Clock -----------------------------------------------------------------------------------------

void EmulatedPlatform::Schedule(uint64_t delayMs, std::function<void()> action) {
    clock_.After(delayMs, PlatformClock::Event{std::move(action), false});
}

void EmulatedPlatform::AdvanceClock(uint64_t ms) {
    Lock lock(mutex_);
    clock_.WaitUntil(lock, clock_.NowMs() + ms);
}

void EmulatedPlatform::Sleep(uint32_t ms) {
    Lock lock(mutex_);
    // Only sleeps made through this method are listed; AdvanceClock waits in the same way but
    // leaves no record.
    if (records_.keep) records_.sleeps.push_back(ms);
    clock_.WaitUntil(lock, clock_.NowMs() + ms);
}

// ---- Records ---------------------------------------------------------------------------------------

std::vector<OutputReportRecord> EmulatedPlatform::OutputReports() const { return Snapshot(records_.outputReports); }

std::vector<uint32_t> EmulatedPlatform::WriteLimits() const { return Snapshot(records_.writeLimits); }

std::vector<uint32_t> EmulatedPlatform::ReadLimits() const { return Snapshot(records_.readLimits); }

std::vector<uint32_t> EmulatedPlatform::Sleeps() const { return Snapshot(records_.sleeps); }

std::vector<unsigned> EmulatedPlatform::InputBufferCounts() const { return Snapshot(records_.inputBufferCounts); }

std::vector<std::string> EmulatedPlatform::ProbeOpens() const { return Snapshot(records_.probeOpens); }

std::vector<std::string> EmulatedPlatform::ReadWriteOpens() const { return Snapshot(records_.readWriteOpens); }

uint64_t EmulatedPlatform::WriteCount() const { return Snapshot(records_.writes); }

uint64_t EmulatedPlatform::ReadCount() const { return Snapshot(records_.reads); }

void EmulatedPlatform::KeepRecords(bool keep) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.keep = keep;
}

bool EmulatedPlatform::KeepsRecords() const { return Snapshot(records_.keep); }

void EmulatedPlatform::ClearRecords() {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.ClearLists();
}

size_t EmulatedPlatform::OpenHandleCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return handles_.size();
}

size_t EmulatedPlatform::OpenReadWriteHandleCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t count = 0;
    for (const auto& entry : handles_) count += entry.second->readWrite ? 1 : 0;
    return count;
}

size_t EmulatedPlatform::LiveInterfaceSets() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return liveSets_;
}

size_t EmulatedPlatform::HandleMisuseCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return misuse_;
}

// ---- Lookups ---------------------------------------------------------------------------------------

EmulatedPlatform::Device* EmulatedPlatform::FindDeviceLocked(DeviceId id) const {
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second.get();
}

// A handle whose device has left stays in handles_ until it is closed. Using it fails but is not
// counted as misuse.
EmulatedPlatform::Device* EmulatedPlatform::LiveDeviceLocked(const HandleInfo& handle) const {
    Device* device = FindDeviceLocked(handle.device);
    if (!device || device->state != kAttached || device->attachment != handle.attachment) return nullptr;
    return device;
}

const EmulatedPlatform::HandleInfo* EmulatedPlatform::LookupLocked(HidHandle handle) {
    auto it = handles_.find(handle);
    if (it != handles_.end()) return it->second.get();
    // Using a handle that is unknown or already closed counts as misuse; passing
    // INVALID_HID_HANDLE merely fails.
    if (handle != INVALID_HID_HANDLE) ++misuse_;
    return nullptr;
}

// Searches attached devices only, in order of arrival, so a path from an earlier node finds
// nothing.
bool EmulatedPlatform::FindInterfaceLocked(const std::string& path, DeviceId& id, size_t& collection) const {
    for (DeviceId candidate : attachOrder_) {
        const Device& device = *devices_.at(candidate);
        for (size_t c = 0; c < device.description.collections.size(); ++c) {
            if (SamePath(PathLocked(device, c), path)) {
                id = candidate;
                collection = c;
                return true;
            }
        }
    }
    return false;
}

// ---- HidPlatform -----------------------------------------------------------------------------------

std::unique_ptr<HidInterfaceSet> EmulatedPlatform::GetInterfaceSet() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (faults_.InterfaceSetFails()) return nullptr;
    std::vector<InterfaceSet::Entry> entries;
    for (DeviceId id : attachOrder_) {
        const Device& device = *devices_.at(id);
        for (size_t c = 0; c < device.description.collections.size(); ++c)
            entries.push_back({PathLocked(device, c), id, c});
    }
    // Paired with the decrement in the set's destructor, so the count returns to zero once all
    // sets are released.
    ++liveSets_;
    return std::make_unique<InterfaceSet>(*this, std::move(entries));
}

HidHandle EmulatedPlatform::OpenLocked(const std::string& path, bool readWrite, int& error) {
    // Recorded before any check, so failed attempts are listed too.
    if (records_.keep) (readWrite ? records_.readWriteOpens : records_.probeOpens).push_back(path);
    DeviceId id = 0;
    size_t collection = 0;
    // Set ahead of each check so that an early return already carries its reason: no such path
    // here, the injected error below, and 0 after success.
    error = ENOENT;
    if (!FindInterfaceLocked(path, id, collection)) return INVALID_HID_HANDLE;
    Device& device = *devices_.at(id);
    const InterfaceFaults& faults = faults_.Interface(id, collection);
    error = faults.openReadWriteError;
    if (readWrite ? faults.openReadWrite : faults.probeOpen) return INVALID_HID_HANDLE;
    error = 0;

    auto info = std::make_unique<HandleInfo>();
    info->readWrite = readWrite;
    info->device = id;
    info->attachment = device.attachment;
    info->collection = collection;
    info->node = device.node;
    HidHandle handle = nextHandle_++;
    handles_[handle] = std::move(info);
    return handle;
}

namespace {

// Why this thread's last read/write open failed (errno), 0 when it did not.
thread_local int lastOpenError = 0;

}  // namespace

HidHandle EmulatedPlatform::OpenProbe(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The reason for a failed probe is dropped, so LastOpenError keeps speaking of the last
    // read/write open on this thread.
    int error = 0;
    return OpenLocked(path, false, error);
}

HidHandle EmulatedPlatform::OpenReadWrite(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    return OpenLocked(path, true, lastOpenError);
}

int EmulatedPlatform::LastOpenError() { return lastOpenError; }

bool EmulatedPlatform::GetAttributes(HidHandle probe, HidAttributes& attributes) {
    std::lock_guard<std::mutex> guard(mutex_);
    const HandleInfo* info = LookupLocked(probe);
    if (!info) return false;
    Device* device = LiveDeviceLocked(*info);
    if (!device || faults_.Interface(info->device, info->collection).attributes) return false;
    attributes.VendorID = device->description.vendorId;
    attributes.ProductID = device->description.productId;
    return true;
}

CapsResult EmulatedPlatform::GetCaps(HidHandle probe, HidCaps& caps) {
    std::lock_guard<std::mutex> guard(mutex_);
    const HandleInfo* info = LookupLocked(probe);
    if (!info) return CapsResult::NoPreparsedData;
    Device* device = LiveDeviceLocked(*info);
    // A device that has gone gives the same result as a bad handle; Failed is kept for the
    // injected fault.
    if (!device) return CapsResult::NoPreparsedData;
    const InterfaceFaults& faults = faults_.Interface(info->device, info->collection);
    if (faults.noPreparsedData) return CapsResult::NoPreparsedData;
    if (faults.capsFailed) return CapsResult::Failed;
    const EmulatedCollection& collection = device->description.collections[info->collection];
    caps.UsagePage = collection.usagePage;
    caps.Usage = collection.usage;
    caps.InputReportByteLength = collection.inputLength;
    caps.OutputReportByteLength = collection.outputLength;
    return CapsResult::Ok;
}

void EmulatedPlatform::Close(HidHandle handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Unlike the lookup, closing INVALID_HID_HANDLE is counted as misuse as well.
    if (handles_.erase(handle) == 0) ++misuse_;
    // Wakes a Read still pending on this handle, which then finds it gone and fails.
    changed_.notify_all();
}

bool EmulatedPlatform::SetNumInputBuffers(HidHandle handle, unsigned count) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The request is listed even if the handle turns out to be bad.
    if (records_.keep) records_.inputBufferCounts.push_back(count);
    const HandleInfo* info = LookupLocked(handle);
    if (!info || !info->readWrite) return false;
    Device* device = LiveDeviceLocked(*info);
    return device && !faults_.Interface(info->device, info->collection).setNumInputBuffers;
}

void EmulatedPlatform::LetTimeOutPassLocked(Lock& lock, TransferResult how, uint32_t timeoutMs) {
    // An injected timeout uses up its full time limit on the clock, as a real one would; other
    // injected results return at once. Callers return straight after this and do not use their
    // device pointer again.
    if (how == TransferResult::TimedOut) clock_.WaitUntil(lock, clock_.NowMs() + timeoutMs);
}

TransferResult EmulatedPlatform::Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) {
    Lock lock(mutex_);
    // Numbered before the handle is checked, so a write that fails also uses up a number for the
    // faults counted in writes.
    uint64_t number = ++records_.writes;
    if (records_.keep) records_.writeLimits.push_back(timeoutMs);

    const HandleInfo* found = LookupLocked(handle);
    if (!found || !found->readWrite) return TransferResult::Failed;
    const HandleInfo info = *found;
    Device* device = LiveDeviceLocked(info);
    if (!device) return TransferResult::Failed;

    PowerCutPoint point;
    bool cutAfter = false;
    if (faults_.TakePowerCut(number, point)) {
        if (point == PowerCutPoint::BeforeRequest) {
            // The responder never sees this request, and the device stays gone until Reattach.
            LeaveLocked(*device, kDetached);
            return TransferResult::Failed;
        }
        cutAfter = true;
    }

    TransferResult injected;
    if (faults_.TakeWriteFault(number, injected)) {
        LetTimeOutPassLocked(lock, injected, timeoutMs);
        return injected;
    }

    const EmulatedCollection& collection = device->description.collections[info.collection];
    // The length must match exactly. A report of the wrong size is neither recorded nor delivered.
    if (length != collection.outputLength) return TransferResult::Failed;

    OutputReportRecord record;
    record.device = info.device;
    record.collection = info.collection;
    record.path = PathLocked(*device, info.collection);
    record.data.assign(data, data + length);
    record.timeMs = clock_.NowMs();
    if (records_.keep) records_.outputReports.push_back(record);

    // The copied pointer keeps the responder alive during the call. The mutex is held throughout,
    // so the responder must answer through the channel and not through the platform's locking
    // methods.
    if (std::shared_ptr<Responder> responder = collection.responder) {
        Channel channel(*this, info.device, info.attachment, info.collection);
        responder->OnOutputReport(record.data.data(), record.data.size(), channel);
    }

    // Looked up again because the responder may have cut the power. The result stays Completed in
    // that case, since the report was delivered.
    device = LiveDeviceLocked(info);
    // After this the reboot check below does nothing, because the device is no longer attached.
    if (device && cutAfter) LeaveLocked(*device, kDetached);
    if (device) MaybeLeaveAfterRebootLocked(*device);
    return TransferResult::Completed;
}

TransferResult EmulatedPlatform::Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) {
    Lock lock(mutex_);
    uint64_t number = ++records_.reads;
    if (records_.keep) records_.readLimits.push_back(timeoutMs);

    const HandleInfo* found = LookupLocked(handle);
    if (!found || !found->readWrite) return TransferResult::Failed;
    // Copied because the wait below can let another thread close the handle, which would free the
    // entry found points to.
    const HandleInfo info = *found;
    Device* device = LiveDeviceLocked(info);
    if (!device) return TransferResult::Failed;

    TransferResult injected;
    if (faults_.TakeReadFault(number, injected)) {
        LetTimeOutPassLocked(lock, injected, timeoutMs);
        return injected;
    }

    if (length < device->description.collections[info.collection].inputLength) return TransferResult::Failed;

    const uint64_t start = clock_.NowMs();
    const uint64_t deadline = start + timeoutMs;
    // A report is handed over only after the latency has passed. Starting at 1000 with a latency
    // of 4, a waiting report is taken at 1004; with a time limit of 2, the read times out at 1002
    // and the report stays queued.
    const uint64_t readyAt = start + clock_.ReportLatency();
    for (;;) {
        // Handle, device and queue are looked up anew on each turn, since all of them may have
        // changed during the wait.
        if (handles_.find(handle) == handles_.end()) {
            ++misuse_;  // closed while the transfer was pending
            return TransferResult::Failed;
        }
        device = LiveDeviceLocked(info);
        if (!device) return TransferResult::Failed;
        auto& queue = device->queues[info.collection];
        uint64_t now = clock_.NowMs();
        if (!queue.empty() && now >= readyAt) {
            const std::vector<uint8_t>& report = queue.front();
            std::memcpy(data, report.data(), std::min(length, report.size()));
            // Removed only after the copy, because report refers to the front element itself.
            queue.pop_front();
            // Taking the last report may be what a pending reboot was waiting for, so the device
            // can leave here.
            MaybeLeaveAfterRebootLocked(*device);
            return TransferResult::Completed;
        }
        // Tested after the queue, so a read with a limit of 0 still gets a waiting report when
        // there is no latency.
        if (now >= deadline || clock_.Stopping()) return TransferResult::TimedOut;
        // With nothing queued, only an arrival or the deadline matters; with a report waiting, the
        // next point of interest is the moment it becomes ready, if that comes before the
        // deadline.
        clock_.StepTowards(lock, changed_, queue.empty() ? deadline : std::min(readyAt, deadline));
    }
}

// ---- Broadcasts ------------------------------------------------------------------------------------

int EmulatedPlatform::StartNotifications() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Devices attached earlier are not announced afterwards. Starting this before enumerating
    // leaves no gap, as an arrival is then either listed or broadcast.
    return broadcasts_.Start();
}

std::vector<DeviceBroadcast> EmulatedPlatform::TakeBroadcasts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return broadcasts_.Take();
}

}  // namespace kestrove
