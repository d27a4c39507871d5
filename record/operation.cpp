// SPDX-License-Identifier: MIT
#include "record/operation.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kestrove::record {

namespace {

// Names recorded platform calls, compares two of them and words each as one line of text. An
// Operation is one struct for every kind of call and its fields change meaning with the kind, so
// the functions that compare or describe it switch on the kind and touch just the fields that
// count there. The KINDS table serves both directions, from kind to name and back. Numbers are
// worded by a formatter with a fixed buffer, while paths and report bytes are appended to its
// result as strings.
struct KindEntry {
    OpKind kind;
    const char* name;
};

// Both lookups scan this table, so a new kind needs an entry with a name of its own. A kind left
// out would be stored as "?", which KindFromName cannot turn back into a kind.
constexpr KindEntry KINDS[] = {
    {OpKind::InterfaceSet, "interface-set"},
    {OpKind::Enumerate, "enumerate"},
    {OpKind::OpenProbe, "open-probe"},
    {OpKind::GetAttributes, "attributes"},
    {OpKind::GetCaps, "capabilities"},
    {OpKind::OpenReadWrite, "open-read-write"},
    {OpKind::Close, "close"},
    {OpKind::Write, "write"},
    {OpKind::Read, "read"},
    {OpKind::SetNumInputBuffers, "input-buffers"},
    {OpKind::Sleep, "sleep"},
    {OpKind::StartNotifications, "start-notifications"},
    {OpKind::TakeBroadcasts, "broadcasts"},
};

// The attribute lets the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it at this place in a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf cuts the text after 255 characters and still ends it with a zero byte. Anything of
    // open length, such as a path or report bytes, therefore has to be added outside this
    // function.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char* TransferName(int64_t result) {
    switch (static_cast<TransferResult>(result)) {
        case TransferResult::Completed: return "completed";
        case TransferResult::TimedOut: return "timed out";
        case TransferResult::Failed: return "failed";
    }
    // Reached when the number matches no enumerator: the result is a plain integer, and the cast
    // above does not check it.
    return "?";
}

const char* EnumName(int64_t result) {
    switch (static_cast<EnumResult>(result)) {
        case EnumResult::Ok: return "ok";
        case EnumResult::NoMoreItems: return "no more items";
        case EnumResult::Failed: return "failed";
        case EnumResult::PathFailed: return "path failed";
    }
    return "?";
}

const char* CapsName(int64_t result) {
    switch (static_cast<CapsResult>(result)) {
        case CapsResult::Ok: return "ok";
        case CapsResult::NoPreparsedData: return "no preparsed data";
        case CapsResult::Failed: return "failed";
    }
    return "?";
}

}  // namespace

const char* KindName(OpKind kind) {
    for (const KindEntry& entry : KINDS)
        if (entry.kind == kind) return entry.name;
    return "?";
}

// Writes kind only on a match; on false the caller's value is unchanged.
bool KindFromName(const std::string& name, OpKind& kind) {
    for (const KindEntry& entry : KINDS) {
        if (name != entry.name) continue;
        kind = entry.kind;
        return true;
    }
    return false;
}

bool SameRequest(const Operation& recorded, const Operation& asked) {
    if (recorded.kind != asked.kind) return false;
    switch (asked.kind) {
        case OpKind::InterfaceSet:
        case OpKind::StartNotifications:
        case OpKind::TakeBroadcasts: return true;
        // The path is left out of the comparison, since for this kind it is part of the answer.
        case OpKind::Enumerate: return recorded.handle == asked.handle && recorded.index == asked.index;
        case OpKind::OpenProbe:
        case OpKind::OpenReadWrite: return recorded.path == asked.path;
        case OpKind::GetAttributes:
        case OpKind::GetCaps:
        case OpKind::Close: return recorded.handle == asked.handle;
        case OpKind::Write:
            return recorded.handle == asked.handle && recorded.length == asked.length &&
                   recorded.value == asked.value && recorded.data == asked.data;
        // Unlike for a write, data is not compared: it holds the buffer after the call, which is a
        // result.
        case OpKind::Read:
            return recorded.handle == asked.handle && recorded.length == asked.length && recorded.value == asked.value;
        case OpKind::SetNumInputBuffers: return recorded.handle == asked.handle && recorded.value == asked.value;
        case OpKind::Sleep: return recorded.value == asked.value;
    }
    // A kind outside the enumeration ends up here and matches nothing, not even an equal copy of
    // itself.
    return false;
}

std::string BytesText(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Two digits and a blank for each byte. A report of 42 bytes reserves 126 characters and uses
    // 125, because no blank precedes the first byte.
    text.reserve(bytes.size() * 3);
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string DescribeRequest(const Operation& op) {
    const char* name = KindName(op.kind);
    // int64_t is a plain long on some systems, so the cast gives %lld exactly the type it expects.
    const long long handle = static_cast<long long>(op.handle);
    switch (op.kind) {
        case OpKind::InterfaceSet:
        case OpKind::StartNotifications:
        case OpKind::TakeBroadcasts: return name;
        case OpKind::Enumerate:
            return Format("%s set %lld, index %llu", name, handle, static_cast<unsigned long long>(op.index));
        case OpKind::OpenProbe:
        case OpKind::OpenReadWrite: return std::string(name) + " " + op.path;
        case OpKind::GetAttributes:
        case OpKind::GetCaps:
        case OpKind::Close: return Format("%s handle %lld", name, handle);
        case OpKind::Write:
            return Format("%s handle %lld, %u bytes, limit %u ms: ", name, handle, op.length, op.value) +
                   BytesText(op.data);
        case OpKind::Read: return Format("%s handle %lld, %u bytes, limit %u ms", name, handle, op.length, op.value);
        case OpKind::SetNumInputBuffers: return Format("%s handle %lld, count %u", name, handle, op.value);
        case OpKind::Sleep: return Format("%s %u ms", name, op.value);
    }
    return name;
}

std::string DescribeResult(const Operation& op) {
    const long long result = static_cast<long long>(op.result);
    switch (op.kind) {
        // Set numbers start at 1, which leaves 0 free to mean that the call returned no set.
        case OpKind::InterfaceSet: return result ? Format("set %lld", result) : "no set";
        case OpKind::Enumerate:
            return std::string(EnumName(op.result)) + (op.result == 0 ? " " + op.path : std::string());
        case OpKind::OpenProbe: return Format("handle %lld", result);
        case OpKind::OpenReadWrite:
            // An openError of 0 means there is no known reason, so nothing follows the handle
            // then.
            return Format("handle %lld", result) +
                   (op.openError ? ": " + std::string(std::strerror(op.openError)) : "");
        case OpKind::GetAttributes:
            return op.result ? Format("vendor 0x%04x product 0x%04x", op.attributes.VendorID, op.attributes.ProductID)
                             : "failed";
        case OpKind::GetCaps:
            return std::string(CapsName(op.result)) +
                   (op.result == 0
                        ? Format(" usage page 0x%04x usage 0x%04x input %u output %u", op.caps.UsagePage, op.caps.Usage,
                                 op.caps.InputReportByteLength, op.caps.OutputReportByteLength)
                        : std::string());
        case OpKind::Close:
        case OpKind::Sleep: return "done";
        case OpKind::Write: return TransferName(op.result);
        // The bytes are shown whatever the outcome, so a timed out read still tells what was in
        // the buffer.
        case OpKind::Read: return std::string(TransferName(op.result)) + ": " + BytesText(op.data);
        case OpKind::SetNumInputBuffers: return op.result ? "ok" : "failed";
        // 0 is a valid descriptor, hence the test against the sign and not against zero.
        case OpKind::StartNotifications: return op.result >= 0 ? "watching" : "cannot watch";
        case OpKind::TakeBroadcasts: {
            std::string text = std::to_string(op.broadcasts.size()) + " broadcasts";
            for (const DeviceBroadcast& b : op.broadcasts)
                text += Format("; event 0x%04x type %u ", b.eventType, b.deviceType) + b.path;
            return text;
        }
    }
    return "?";
}

}  // namespace kestrove::record
