// SPDX-License-Identifier: MIT
#include "hid/windows/hid_queries.h"

#include "hid/windows/win_handles.h"

namespace kestrove::winhid {

// Reads the ids, the top-level usage and the input and output report lengths of a HID interface,
// filling the caller's struct only once the system calls have succeeded.
bool ReadAttributes(HANDLE probe, HidAttributes& attributes) {
    HIDD_ATTRIBUTES ids{};
    ids.Size = sizeof ids;
    if (!HidD_GetAttributes(probe, &ids)) return false;
    attributes.VendorID = ids.VendorID;
    attributes.ProductID = ids.ProductID;
    return true;
}

CapsResult ReadCaps(HANDLE probe, HidCaps& caps) {
    PHIDP_PREPARSED_DATA raw = nullptr;
    if (!HidD_GetPreparsedData(probe, &raw)) return CapsResult::NoPreparsedData;
    const PreparsedData preparsed(raw);
    HIDP_CAPS read{};
    // HidP_GetCaps returns a status code, not a BOOL, so it is compared with the success code
    // instead of tested for truth.
    if (HidP_GetCaps(preparsed.Get(), &read) != HIDP_STATUS_SUCCESS) return CapsResult::Failed;
    caps.UsagePage = read.UsagePage;
    caps.Usage = read.Usage;
    caps.InputReportByteLength = read.InputReportByteLength;
    caps.OutputReportByteLength = read.OutputReportByteLength;
    return CapsResult::Ok;
}

}  // namespace kestrove::winhid
