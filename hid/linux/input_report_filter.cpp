// SPDX-License-Identifier: MIT
#include "hid/linux/input_report_filter.h"

namespace kestrove::hidraw {

// Builds the id set that decides which input reports a collection's queue keeps. Each factory
// starts from an empty set, so an id not set here is refused. An unnumbered device uses bit 0, the
// id InputQueue::Keep tests for it; without input reports that bit stays clear and nothing passes.
InputReportFilter InputReportFilter::ForCollection(const HidCollectionInfo& collection, bool numberedReports) {
    InputReportFilter filter;
    filter.numbered_ = numberedReports;
    if (numberedReports) {
        for (uint8_t id : collection.inputReportIds) filter.ids_.set(id);
    } else if (!collection.inputReportIds.empty()) {
        filter.ids_.set(0);
    }
    return filter;
}

InputReportFilter InputReportFilter::Numbered(std::initializer_list<uint8_t> ids) {
    InputReportFilter filter;
    filter.numbered_ = true;
    for (uint8_t id : ids) filter.ids_.set(id);
    return filter;
}

InputReportFilter InputReportFilter::Unnumbered() {
    InputReportFilter filter;
    filter.numbered_ = false;
    filter.ids_.set(0);
    return filter;
}

}  // namespace kestrove::hidraw
