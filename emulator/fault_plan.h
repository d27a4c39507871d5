// SPDX-License-Identifier: MIT
// The failures the emulated platform has been told to produce: per interface, at enumeration, and at
// chosen transfers counted from the platform's first write or read. It has no lock of its own: the
// platform consults and changes it under its lock.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "hid/hid_platform.h"

namespace kestrove {

// Failures of the operations on one interface, on demand. All false: everything works.
struct InterfaceFaults {
    bool pathFetch = false;           // enumeration finds the interface but cannot fetch its path
    bool probeOpen = false;           // OpenProbe fails
    bool attributes = false;          // GetAttributes fails
    bool noPreparsedData = false;     // GetCaps: NoPreparsedData
    bool capsFailed = false;          // GetCaps: Failed
    bool openReadWrite = false;       // OpenReadWrite fails
    int openReadWriteError = EACCES;  // the reason LastOpenError() gives for that failure (errno)
    bool setNumInputBuffers = false;  // SetNumInputBuffers fails
};

// Where a power cut at a write hits the device.
enum class PowerCutPoint {
    BeforeRequest,  // the request is lost and the write fails
    AfterRequest,   // the device takes the request, then dies: the write completes, no answer follows
};

class FaultPlan {
public:
    // Interfaces are named by the platform's device id and the collection's index.
    void SetInterface(int device, size_t collection, const InterfaceFaults& faults);
    const InterfaceFaults& Interface(int device, size_t collection) const;

    void FailInterfaceSet(bool fail) { failInterfaceSet_ = fail; }
    bool InterfaceSetFails() const { return failInterfaceSet_; }
    void FailEnumerationAt(size_t index, EnumResult how) { enumeration_[index] = how; }
    // True, with how, when enumerating index is to fail.
    bool EnumerationFault(size_t index, EnumResult& how) const;

    // Transfers are numbered from 1 across the platform; a fault is taken (and removed) once.
    void FailWrite(uint64_t number, TransferResult how) { writes_[number] = how; }
    void FailRead(uint64_t number, TransferResult how) { reads_[number] = how; }
    void CutPowerAtWrite(uint64_t number, PowerCutPoint point) { powerCuts_[number] = point; }
    bool TakeWriteFault(uint64_t number, TransferResult& how) { return Take(writes_, number, how); }
    bool TakeReadFault(uint64_t number, TransferResult& how) { return Take(reads_, number, how); }
    bool TakePowerCut(uint64_t number, PowerCutPoint& point) { return Take(powerCuts_, number, point); }

    // Every fault back to none.
    void Clear();

private:
    template <typename T>
    static bool Take(std::map<uint64_t, T>& planned, uint64_t number, T& value) {
        auto found = planned.find(number);
        if (found == planned.end()) return false;
        value = found->second;
        planned.erase(found);
        return true;
    }

    std::map<std::pair<int, size_t>, InterfaceFaults> interfaces_;
    bool failInterfaceSet_ = false;
    std::map<size_t, EnumResult> enumeration_;
    std::map<uint64_t, TransferResult> writes_;
    std::map<uint64_t, TransferResult> reads_;
    std::map<uint64_t, PowerCutPoint> powerCuts_;
};

}  // namespace kestrove
