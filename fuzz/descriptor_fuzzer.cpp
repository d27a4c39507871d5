// SPDX-License-Identifier: MIT
// libFuzzer target: the report-descriptor parser on arbitrary bytes. Besides memory errors (build with
// the address and undefined-behaviour sanitizers) it checks what every result must satisfy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hid/report_descriptor.h"

using kestrove::DescriptorParse;
using kestrove::HidCollectionInfo;

static void Check(bool condition) {
    if (!condition) std::abort();
}

static void CheckIds(const std::vector<uint8_t>& ids, uint16_t length) {
    Check(ids.empty() == (length == 0));
    for (size_t i = 1; i < ids.size(); ++i) Check(ids[i - 1] < ids[i]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const DescriptorParse parse = kestrove::ParseReportDescriptor(data, size);
    if (!parse.Ok()) {
        Check(parse.collections.empty());
        Check(parse.errorOffset <= size);
        Check(!parse.numberedReports);
        return 0;
    }
    Check(!parse.collections.empty());
    // A collection needs at least its Collection and End Collection items.
    Check(parse.collections.size() * 2 <= size);
    for (const HidCollectionInfo& c : parse.collections) {
        CheckIds(c.inputReportIds, c.inputReportByteLength);
        CheckIds(c.outputReportIds, c.outputReportByteLength);
        CheckIds(c.featureReportIds, c.featureReportByteLength);
        for (uint8_t id : c.ReportIds()) Check(parse.numberedReports ? true : id == 0);
    }
    return 0;
}
