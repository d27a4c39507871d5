// SPDX-License-Identifier: MIT
#include "emulator/fault_plan.h"

namespace kestrove {

// Keeps planned interface and enumeration faults in maps keyed by index. Looking one up leaves it
// in place, so it repeats until it is replaced or Clear drops it.
void FaultPlan::SetInterface(int device, size_t collection, const InterfaceFaults& faults) {
    interfaces_[{device, collection}] = faults;
}

const InterfaceFaults& FaultPlan::Interface(int device, size_t collection) const {
    // Static because a reference to it is returned and must outlive the call.
    static const InterfaceFaults kNone;
    auto found = interfaces_.find({device, collection});
    return found == interfaces_.end() ? kNone : found->second;
}

bool FaultPlan::EnumerationFault(size_t index, EnumResult& how) const {
    auto found = enumeration_.find(index);
    if (found == enumeration_.end()) return false;
    how = found->second;
    return true;
}

void FaultPlan::Clear() {
    interfaces_.clear();
    failInterfaceSet_ = false;
    enumeration_.clear();
    writes_.clear();
    reads_.clear();
    powerCuts_.clear();
}

}  // namespace kestrove
