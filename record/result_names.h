// SPDX-License-Identifier: MIT
// The names a recording gives the platform's result values ("completed", "no-more-items", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hid/hid_platform.h"

namespace kestrove::record {

// Ties the platform's result enums to fixed texts through one constant table per enum. NameOf goes
// from number to text and ValueOf from text to number, both by scanning the same rows, so a row
// added to a table works in both directions.
template <typename E>
struct NamedValue {
    E value;
    const char* name;
};

constexpr NamedValue<TransferResult> TRANSFER_NAMES[] = {{TransferResult::Completed, "completed"},
                                                         {TransferResult::TimedOut, "timed-out"},
                                                         {TransferResult::Failed, "failed"}};
constexpr NamedValue<EnumResult> ENUM_NAMES[] = {{EnumResult::Ok, "ok"},
                                                 {EnumResult::NoMoreItems, "no-more-items"},
                                                 {EnumResult::Failed, "failed"},
                                                 {EnumResult::PathFailed, "path-failed"}};
constexpr NamedValue<CapsResult> CAPS_NAMES[] = {
    {CapsResult::Ok, "ok"}, {CapsResult::NoPreparsedData, "no-preparsed-data"}, {CapsResult::Failed, "failed"}};

// N is deduced from the array, so the scan covers each row without a separate count.
template <typename E, size_t N>
const char* NameOf(const NamedValue<E> (&table)[N], int64_t value) {
    for (const auto& entry : table)
        if (static_cast<int64_t>(entry.value) == value) return entry.name;
    // No table has a row named "?", so ValueOf refuses this text when it is read back.
    return "?";
}

// False when the table has no such name.
template <typename E, size_t N>
bool ValueOf(const NamedValue<E> (&table)[N], const std::string& name, int64_t& value) {
    for (const auto& entry : table) {
        if (name != entry.name) continue;
        // Written only on a match; on false the caller's value stays as it was.
        value = static_cast<int64_t>(entry.value);
        return true;
    }
    return false;
}

}  // namespace kestrove::record
