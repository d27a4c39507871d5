// SPDX-License-Identifier: MIT
// The emulated HID platform: hosts emulated devices for the tests, the benchmarks and the demo.
// Devices are attached and detached at will, every platform operation can be made to fail, and time
// is virtual unless real time is asked for. Safe to use from several threads at once.
//
// Locks: one mutex, mutex_, guards the platform's state (devices, handles, input queues, faults,
// records, broadcasts); it is not recursive and only the platform takes it. Responders run with it held
// (a request, its answer and the departure it causes are one step to every other thread), so a
// responder talks back only through its ReportChannel, which works under that lock, and may otherwise
// call only the clock (NowMs, Schedule), which has a lock of its own that is always taken last.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/broadcast_queue.h"
#include "emulator/emulated_device.h"
#include "emulator/fault_plan.h"
#include "emulator/platform_clock.h"
#include "emulator/platform_records.h"
#include "emulator/responder.h"
#include "hid/hid_platform.h"

namespace kestrove {

class EmulatedPlatform : public HidPlatform {
public:
    using DeviceId = int;

    explicit EmulatedPlatform(EmulatedClock clock = EmulatedClock::Virtual);
    ~EmulatedPlatform() override;
    EmulatedPlatform(const EmulatedPlatform&) = delete;
    EmulatedPlatform& operator=(const EmulatedPlatform&) = delete;

    // ---- Devices ------------------------------------------------------------------------------
    // Adds a device and attaches it: one arrival broadcast per collection, then OnPowerUp.
    DeviceId Attach(EmulatedDevice device);
    // Adds a device that stays detached until Reattach.
    DeviceId Add(EmulatedDevice device);
    // The device goes away at once: one removal broadcast per collection; its handles fail from now on.
    bool Detach(DeviceId id);
    // Brings a detached, power-cut or rebooting device back now (same responders, memory kept).
    bool Reattach(DeviceId id);
    bool IsAttached(DeviceId id) const;
    // Interface path of a collection while attached (emulator/interface_path.h), e.g.
    // "/dev/hidraw0#HID#vid_0a5c&pid_4502&col02" on Linux;
    // empty while the device is away.
    std::string Path(DeviceId id, size_t collection) const;

    // ---- Input reports from the device's side ---------------------------------------------------
    // Queues a report for the reads of one collection (padded or cut to its input length).
    bool QueueInputReport(DeviceId id, size_t collection, const std::vector<uint8_t>& report);
    // Queues a report for the collection that owns its report id (byte 0); false if none does.
    bool InjectInputReport(DeviceId id, const std::vector<uint8_t>& report);
    size_t QueuedInputReports(DeviceId id, size_t collection) const;

    // ---- Faults -------------------------------------------------------------------------------
    void SetFaults(DeviceId id, size_t collection, const InterfaceFaults& faults);
    // GetInterfaceSet returns null while set.
    void FailInterfaceSet(bool fail);
    // Enumerate(index) answers how (Failed or PathFailed) instead of the interface or the end.
    void FailEnumerationAt(size_t index, EnumResult how = EnumResult::Failed);
    // The k-th write / read from now (1 = the next one) ends as how (TimedOut or Failed). A timed-out
    // transfer moves the clock by its limit; a timed-out read leaves the queued reports in place.
    void FailWrite(unsigned k, TransferResult how);
    void FailRead(unsigned k, TransferResult how);
    // The device loses power at the k-th write from now and stays away until Reattach.
    void CutPowerAtWrite(unsigned k, PowerCutPoint point);
    // Every fault above back to none.
    void ClearFaults();

    // ---- Clock --------------------------------------------------------------------------------
    // NowMs and Schedule may also be called from a responder.
    uint64_t NowMs() const { return clock_.NowMs(); }
    // Virtual clock: moves it on, firing the events that fall due. Real time: sleeps.
    void AdvanceClock(uint64_t ms);
    // Runs action once the clock has moved on by delayMs (without the platform's lock held).
    void Schedule(uint64_t delayMs, std::function<void()> action);
    // Each read completes no earlier than this long after it started (0 by default).
    void SetReportLatency(uint32_t ms) { clock_.SetReportLatency(ms); }
    EmulatedClock Clock() const { return clock_.Mode(); }

    // ---- Records ------------------------------------------------------------------------------
    // Kept on the virtual clock (tests read them); not kept in real time (the demo runs for hours and
    // nobody reads them), unless asked for here. The counts are always kept.
    void KeepRecords(bool keep);
    bool KeepsRecords() const;
    std::vector<OutputReportRecord> OutputReports() const;  // every report a responder was given
    std::vector<uint32_t> WriteLimits() const;              // time limit of every write, in order
    std::vector<uint32_t> ReadLimits() const;               // time limit of every read, in order
    std::vector<uint32_t> Sleeps() const;                   // every Sleep, in order
    std::vector<unsigned> InputBufferCounts() const;        // every SetNumInputBuffers count
    std::vector<std::string> ProbeOpens() const;            // path of every OpenProbe, failed ones too
    std::vector<std::string> ReadWriteOpens() const;        // path of every OpenReadWrite, failed ones too
    uint64_t WriteCount() const;
    uint64_t ReadCount() const;
    void ClearRecords();                      // the lists above; counts go on
    size_t OpenHandleCount() const;           // probe and read/write handles not yet closed
    size_t OpenReadWriteHandleCount() const;  // read/write handles not yet closed
    size_t LiveInterfaceSets() const;         // interface sets not yet released
    // Operations on handles that were closed or never issued (INVALID_HID_HANDLE not counted), and
    // closes of such handles. Always 0 in a sound program.
    size_t HandleMisuseCount() const;

    // ---- HidPlatform --------------------------------------------------------------------------
    std::unique_ptr<HidInterfaceSet> GetInterfaceSet() override;
    HidHandle OpenProbe(const std::string& path) override;
    bool GetAttributes(HidHandle probe, HidAttributes& attributes) override;
    CapsResult GetCaps(HidHandle probe, HidCaps& caps) override;
    HidHandle OpenReadWrite(const std::string& path) override;
    // ENOENT for a path no attached device has, the fault's reason for an open made to fail.
    int LastOpenError() override;
    void Close(HidHandle handle) override;
    TransferResult Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) override;
    TransferResult Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) override;
    bool SetNumInputBuffers(HidHandle handle, unsigned count) override;
    void Sleep(uint32_t ms) override;
    // Broadcasts are queued only after this call; the eventfd is readable while any wait.
    int StartNotifications() override;
    std::vector<DeviceBroadcast> TakeBroadcasts() override;

private:
    struct Device;
    struct HandleInfo;
    class InterfaceSet;
    class Channel;
    using Lock = std::unique_lock<std::mutex>;

    // The members named ...Locked are called with mutex_ held.
    Device* FindDeviceLocked(DeviceId id) const;
    Device* LiveDeviceLocked(const HandleInfo& handle) const;
    const HandleInfo* LookupLocked(HidHandle handle);
    bool FindInterfaceLocked(const std::string& path, DeviceId& id, size_t& collection) const;
    // error: why it failed (errno), 0 when it did not.
    HidHandle OpenLocked(const std::string& path, bool readWrite, int& error);
    std::string PathLocked(const Device& device, size_t collection) const;
    DeviceId AddLocked(EmulatedDevice description);
    void AttachLocked(DeviceId id, Device& device);
    void LeaveLocked(Device& device, int newState);
    void MaybeLeaveAfterRebootLocked(Device& device);
    void QueueLocked(Device& device, size_t collection, const uint8_t* data, size_t length);
    // A transfer that is to time out first lets its limit pass.
    void LetTimeOutPassLocked(Lock& lock, TransferResult how, uint32_t timeoutMs);

    // The platform's one lock: not recursive, never held by anything but the platform (and, for the
    // platform's own timed events, its clock's thread).
    mutable std::mutex mutex_;
    // A copy of one record, taken under the lock.
    template <typename T>
    T Snapshot(const T& record) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return record;
    }
    // Signalled under mutex_ whenever a waiting read may go on: a report queued, a device gone or back,
    // a handle closed, the platform going.
    std::condition_variable changed_;

    std::map<DeviceId, std::unique_ptr<Device>> devices_;
    std::vector<DeviceId> attachOrder_;
    DeviceId nextDeviceId_ = 1;
    uint64_t nextAttachment_ = 1;

    std::map<HidHandle, std::unique_ptr<HandleInfo>> handles_;
    HidHandle nextHandle_ = 1000;
    size_t misuse_ = 0;
    size_t liveSets_ = 0;

    FaultPlan faults_;

    PlatformRecords records_;
    BroadcastQueue broadcasts_;

    // Last member: its real-time thread runs the platform's timed events and stops before the rest goes.
    PlatformClock clock_;
};

}  // namespace kestrove
