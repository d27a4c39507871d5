// SPDX-License-Identifier: MIT
// Which input reports a collection handle delivers. A device that numbers its reports sends the id as
// the first byte; only the ids of the collection's input reports pass. A device without report ids
// sends bare data, which the read delivers behind a 0 id byte.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

#include "hid/report_descriptor.h"

namespace kestrove::hidraw {

class InputReportFilter {
public:
    static InputReportFilter ForCollection(const HidCollectionInfo& collection, bool numberedReports);
    static InputReportFilter Numbered(std::initializer_list<uint8_t> ids);
    static InputReportFilter Unnumbered();

    bool IsNumbered() const { return numbered_; }
    bool Accepts(uint8_t reportId) const { return ids_.test(reportId); }

private:
    bool numbered_ = true;
    std::bitset<256> ids_;  // for an unnumbered device: bit 0 when the collection has input reports
};

}  // namespace kestrove::hidraw
