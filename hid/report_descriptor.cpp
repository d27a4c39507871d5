// SPDX-License-Identifier: MIT
#include "hid/report_descriptor.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kestrove {

namespace {

// Item types of the short item prefix (bits 2-3).
constexpr uint8_t TYPE_MAIN = 0;
constexpr uint8_t TYPE_GLOBAL = 1;
constexpr uint8_t TYPE_LOCAL = 2;

// Main item tags.
constexpr uint8_t TAG_INPUT = 0x8;
constexpr uint8_t TAG_OUTPUT = 0x9;
constexpr uint8_t TAG_COLLECTION = 0xA;
constexpr uint8_t TAG_FEATURE = 0xB;
constexpr uint8_t TAG_END_COLLECTION = 0xC;

// Global item tags.
constexpr uint8_t TAG_USAGE_PAGE = 0x0;
constexpr uint8_t TAG_REPORT_SIZE = 0x7;
constexpr uint8_t TAG_REPORT_ID = 0x8;
constexpr uint8_t TAG_REPORT_COUNT = 0x9;
constexpr uint8_t TAG_PUSH = 0xA;
constexpr uint8_t TAG_POP = 0xB;

// Local item tags.
constexpr uint8_t TAG_USAGE = 0x0;
constexpr uint8_t TAG_USAGE_MINIMUM = 0x1;

constexpr uint8_t LONG_ITEM_PREFIX = 0xFE;
constexpr uint64_t MAX_REPORT_BYTES = 0xFFFF - 1;  // the length field holds this plus the id byte

// The global items that decide report layout; saved and restored by Push and Pop.
struct Globals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

// A usage as written: 1- and 2-byte usages take the usage page in force at the main item,
// 4-byte (extended) usages carry their own page in the high 16 bits.
struct PendingUsage {
    bool present = false;
    bool extended = false;
    uint32_t value = 0;
};

struct Locals {
    PendingUsage usage;         // the first Usage of the item
    PendingUsage usageMinimum;  // the first Usage Minimum, used when no Usage was given
};

enum ReportKind { kInput = 0, kOutput = 1, kFeature = 2, KINDS = 3 };

// Bits per report id for one kind of report of one collection.
using BitsById = std::vector<std::pair<uint8_t, uint64_t>>;

struct CollectionBuild {
    HidCollectionInfo info;
    BitsById bits[KINDS];
};

uint64_t CeilBytes(uint64_t bits) { return bits / 8 + (bits % 8 != 0); }

uint32_t ItemData(const uint8_t* p, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
    return value;
}

bool AddBits(BitsById& table, uint8_t id, uint64_t bits) {
    auto it = std::find_if(table.begin(), table.end(), [id](const auto& e) { return e.first == id; });
    if (it == table.end()) {
        table.emplace_back(id, 0);
        it = table.end() - 1;
    }
    // Report Size and Count are 32-bit, so one item is below 2^64; the sum is kept from wrapping.
    it->second = bits > std::numeric_limits<uint64_t>::max() - it->second ? std::numeric_limits<uint64_t>::max()
                                                                          : it->second + bits;
    return CeilBytes(it->second) <= MAX_REPORT_BYTES;
}

uint16_t Finish(const BitsById& table, std::vector<uint8_t>& ids) {
    uint64_t longest = 0;
    ids.clear();
    for (const auto& e : table) {
        ids.push_back(e.first);
        longest = std::max(longest, CeilBytes(e.second) + 1);
    }
    std::sort(ids.begin(), ids.end());
    return static_cast<uint16_t>(longest);
}

std::pair<uint16_t, uint16_t> ResolveUsage(const PendingUsage& usage, uint32_t usagePage) {
    if (usage.extended) return {static_cast<uint16_t>(usage.value >> 16), static_cast<uint16_t>(usage.value)};
    return {static_cast<uint16_t>(usagePage), static_cast<uint16_t>(usage.value)};
}

}  // namespace

std::vector<uint8_t> HidCollectionInfo::ReportIds() const {
    std::vector<uint8_t> all;
    all.insert(all.end(), inputReportIds.begin(), inputReportIds.end());
    all.insert(all.end(), outputReportIds.begin(), outputReportIds.end());
    all.insert(all.end(), featureReportIds.begin(), featureReportIds.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

DescriptorParse ParseReportDescriptor(const uint8_t* data, size_t size) {
    DescriptorParse result;
    auto fail = [&result](DescriptorError error, size_t offset) {
        result.error = error;
        result.errorOffset = offset;
        result.collections.clear();
        result.numberedReports = false;
        return result;
    };

    Globals globals;
    std::vector<Globals> stack;
    Locals locals;
    std::vector<CollectionBuild> built;
    size_t depth = 0;  // open collections; the top-level one is built.back() while depth > 0

    size_t pos = 0;
    while (pos < size) {
        const size_t itemOffset = pos;
        const uint8_t prefix = data[pos];
        if (prefix == LONG_ITEM_PREFIX) {
            // Long item: prefix, data size, tag, data. No long item tags are defined; skip it whole.
            if (size - pos < 3) return fail(DescriptorError::Truncated, itemOffset);
            const size_t dataSize = data[pos + 1];
            if (size - pos - 3 < dataSize) return fail(DescriptorError::Truncated, itemOffset);
            pos += 3 + dataSize;
            continue;
        }
        static constexpr size_t DATA_SIZES[4] = {0, 1, 2, 4};
        const size_t dataSize = DATA_SIZES[prefix & 0x3];
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;
        if (size - pos - 1 < dataSize) return fail(DescriptorError::Truncated, itemOffset);
        const uint32_t value = ItemData(data + pos + 1, dataSize);
        pos += 1 + dataSize;

        if (type == TYPE_MAIN) {
            switch (tag) {
                case TAG_INPUT:
                case TAG_OUTPUT:
                case TAG_FEATURE: {
                    // Items outside every collection belong to no top-level collection.
                    if (depth == 0) break;
                    const ReportKind kind = tag == TAG_INPUT ? kInput : tag == TAG_OUTPUT ? kOutput : kFeature;
                    const uint64_t bits = static_cast<uint64_t>(globals.reportSize) * globals.reportCount;
                    if (!AddBits(built.back().bits[kind], globals.reportId, bits))
                        return fail(DescriptorError::ReportTooLong, itemOffset);
                    break;
                }
                case TAG_COLLECTION:
                    if (depth == 0) {
                        CollectionBuild collection;
                        const PendingUsage& usage = locals.usage.present ? locals.usage : locals.usageMinimum;
                        const auto resolved = ResolveUsage(usage, globals.usagePage);
                        collection.info.usagePage = resolved.first;
                        collection.info.usage = resolved.second;
                        built.push_back(std::move(collection));
                    }
                    ++depth;
                    break;
                case TAG_END_COLLECTION:
                    if (depth == 0) return fail(DescriptorError::UnbalancedCollection, itemOffset);
                    --depth;
                    break;
                default: break;  // reserved main tags carry nothing we use
            }
            locals = Locals{};
        } else if (type == TYPE_GLOBAL) {
            switch (tag) {
                case TAG_USAGE_PAGE: globals.usagePage = value & 0xFFFF; break;
                case TAG_REPORT_SIZE: globals.reportSize = value; break;
                case TAG_REPORT_COUNT: globals.reportCount = value; break;
                case TAG_REPORT_ID:
                    if (value == 0 || value > 0xFF) return fail(DescriptorError::InvalidReportId, itemOffset);
                    globals.reportId = static_cast<uint8_t>(value);
                    result.numberedReports = true;
                    break;
                case TAG_PUSH: stack.push_back(globals); break;
                case TAG_POP:
                    if (stack.empty()) return fail(DescriptorError::PopWithoutPush, itemOffset);
                    globals = stack.back();
                    stack.pop_back();
                    break;
                default: break;  // logical and physical ranges, units: no effect on report lengths
            }
        } else if (type == TYPE_LOCAL) {
            PendingUsage* slot = tag == TAG_USAGE           ? &locals.usage
                                 : tag == TAG_USAGE_MINIMUM ? &locals.usageMinimum
                                                            : nullptr;
            if (slot && !slot->present) {
                slot->present = true;
                slot->extended = dataSize == 4;
                slot->value = value;
            }
        }
        // Type 3 short items are reserved: ignored.
    }

    if (depth != 0) return fail(DescriptorError::UnbalancedCollection, size);
    if (built.empty()) return fail(DescriptorError::NoCollection, size);

    for (auto& collection : built) {
        HidCollectionInfo& info = collection.info;
        info.inputReportByteLength = Finish(collection.bits[kInput], info.inputReportIds);
        info.outputReportByteLength = Finish(collection.bits[kOutput], info.outputReportIds);
        info.featureReportByteLength = Finish(collection.bits[kFeature], info.featureReportIds);
        result.collections.push_back(std::move(info));
    }
    return result;
}

const char* DescribeDescriptorError(DescriptorError error) {
    switch (error) {
        case DescriptorError::None: return "no error";
        case DescriptorError::Truncated: return "an item runs past the end of the descriptor";
        case DescriptorError::UnbalancedCollection: return "collections do not balance";
        case DescriptorError::PopWithoutPush: return "Pop without a matching Push";
        case DescriptorError::InvalidReportId: return "invalid report id";
        case DescriptorError::ReportTooLong: return "a report is longer than 65534 bytes";
        case DescriptorError::NoCollection: return "no top-level collection";
    }
    return "unknown error";
}

}  // namespace kestrove
