// SPDX-License-Identifier: MIT
// A HID platform that passes every call on to another one and keeps each call with its inputs, its
// results, the calling thread and the time. The calls of all threads go into one sequence, in the order
// they ended (appended under one lock), so a replay can keep the same order between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "hid/hid_platform.h"
#include "record/operation.h"

namespace kestrove::record {

// The kept operations; may outlive the platform that fills it.
class OperationLog {
public:
    OperationLog();
    // Appends op with its thread number filled in; start is when the call began.
    void Append(Operation op, std::chrono::steady_clock::time_point start);
    std::vector<Operation> Operations() const;
    size_t Size() const;
    std::chrono::steady_clock::time_point Start() const { return start_; }

private:
    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex lock_;
    std::vector<Operation> operations_;
    std::unordered_map<uint64_t, unsigned> threads_;  // per-thread serial -> thread number
};

class RecordingPlatform : public HidPlatform {
public:
    // Owns inner; appends to log.
    RecordingPlatform(std::unique_ptr<HidPlatform> inner, std::shared_ptr<OperationLog> log);
    // Uses inner, which must outlive this platform.
    RecordingPlatform(HidPlatform& inner, std::shared_ptr<OperationLog> log);

    OperationLog& Log() { return *log_; }

    std::unique_ptr<HidInterfaceSet> GetInterfaceSet() override;
    HidHandle OpenProbe(const std::string& path) override;
    bool GetAttributes(HidHandle probe, HidAttributes& attributes) override;
    CapsResult GetCaps(HidHandle probe, HidCaps& caps) override;
    HidHandle OpenReadWrite(const std::string& path) override;
    int LastOpenError() override { return inner_.LastOpenError(); }
    void Close(HidHandle handle) override;
    TransferResult Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) override;
    TransferResult Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) override;
    bool SetNumInputBuffers(HidHandle handle, unsigned count) override;
    void Sleep(uint32_t ms) override;
    int StartNotifications() override;
    std::vector<DeviceBroadcast> TakeBroadcasts() override;

private:
    class RecordingSet;

    std::unique_ptr<HidPlatform> owned_;
    HidPlatform& inner_;
    std::shared_ptr<OperationLog> log_;
    std::mutex setLock_;
    int64_t nextSet_ = 1;
};

// A number for the calling thread, unique in the process (a new thread never reuses an old one's).
uint64_t ThreadSerial();

}  // namespace kestrove::record
