// SPDX-License-Identifier: MIT
// One call to the HID platform layer as a recording keeps it: what was asked, what came back, which
// thread asked and when. Shared by the recording platform, the replay platform and the file format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hid/hid_platform.h"

namespace kestrove::record {

enum class OpKind {
    InterfaceSet,  // GetInterfaceSet
    Enumerate,     // HidInterfaceSet::Enumerate
    OpenProbe,
    GetAttributes,
    GetCaps,
    OpenReadWrite,
    Close,
    Write,
    Read,
    SetNumInputBuffers,
    Sleep,
    StartNotifications,
    TakeBroadcasts,
};

struct Operation {
    OpKind kind = OpKind::Sleep;
    unsigned thread = 0;  // 0: the first thread that called the platform, then in order of first call
    uint64_t atUs = 0;    // when the call began, since the recording started
    uint64_t tookUs = 0;  // how long the call took

    // What was asked.
    int64_t handle = -1;        // the handle; for Enumerate the interface set's number
    uint64_t index = 0;         // Enumerate: the interface index
    std::string path;           // OpenProbe, OpenReadWrite; for Enumerate the path it gave back
    std::vector<uint8_t> data;  // Write: the report written; Read: the buffer as the call left it
    uint32_t length = 0;        // Write, Read: the length passed
    uint32_t value = 0;         // Write, Read: time limit in ms; Sleep: ms; SetNumInputBuffers: count

    // What came back. result: the handle (Open*), the set's number or 0 (InterfaceSet), the descriptor
    // or -1 (StartNotifications), 1/0 (GetAttributes, SetNumInputBuffers), or the value of the result
    // enumeration (Enumerate: EnumResult, GetCaps: CapsResult, Write and Read: TransferResult).
    int64_t result = 0;
    HidAttributes attributes;
    HidCaps caps;
    std::vector<DeviceBroadcast> broadcasts;
    int openError = 0;  // OpenReadWrite: why it failed (errno), 0 when it did not or nobody knows
};

// "write", "read", ...: the names the file uses.
const char* KindName(OpKind kind);
bool KindFromName(const std::string& name, OpKind& kind);

// True when both ask the same of the platform (kind and every input; results and times aside).
bool SameRequest(const Operation& recorded, const Operation& asked);

// One line each, with reports as bytes: "write handle 7, 42 bytes, limit 1000 ms: b2 01 00 ..."
std::string DescribeRequest(const Operation& op);
std::string DescribeResult(const Operation& op);

// "b2 01 00": bytes in lower-case hex, separated by blanks.
std::string BytesText(const std::vector<uint8_t>& bytes);

}  // namespace kestrove::record
