// SPDX-License-Identifier: MIT
// Our reading of a HID report descriptor: its top-level collections with the report byte lengths a
// collection handle exposes (largest report of each kind plus one byte for the report id, also when the
// device numbers no reports) and the report ids each collection uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrove {

struct HidCollectionInfo {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t inputReportByteLength = 0;  // 0 when the collection has no input report
    uint16_t outputReportByteLength = 0;
    uint16_t featureReportByteLength = 0;
    // Ids of the collection's reports of each kind, ascending; 0 stands for "no report id".
    std::vector<uint8_t> inputReportIds;
    std::vector<uint8_t> outputReportIds;
    std::vector<uint8_t> featureReportIds;

    // Every id the collection uses, ascending, without repeats.
    std::vector<uint8_t> ReportIds() const;
};

enum class DescriptorError {
    None,
    Truncated,             // an item runs past the end of the descriptor
    UnbalancedCollection,  // End Collection without a collection, or a collection left open
    PopWithoutPush,
    InvalidReportId,  // Report ID 0 or above 255
    ReportTooLong,    // a report beyond 65535 bytes
    NoCollection,     // no top-level collection at all
};

struct DescriptorParse {
    DescriptorError error = DescriptorError::None;
    size_t errorOffset = 0;                      // offset of the item that failed
    std::vector<HidCollectionInfo> collections;  // in descriptor order; empty on failure
    bool numberedReports = false;  // the descriptor has Report ID items: reports travel with their id byte

    bool Ok() const { return error == DescriptorError::None; }
};

// Never reads outside [data, data + size). Long items are skipped; reserved items are ignored.
DescriptorParse ParseReportDescriptor(const uint8_t* data, size_t size);

// Short English text for the error, for tools and logs.
const char* DescribeDescriptorError(DescriptorError error);

}  // namespace kestrove
