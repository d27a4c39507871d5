// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/hog_values.h"

namespace kestrove::btperipheral {

namespace {

constexpr uint8_t VENDOR_ID_SOURCE_USB = 0x02;
constexpr uint8_t HID_FLAG_NORMALLY_CONNECTABLE = 0x02;

void PutLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

}  // namespace

std::vector<uint8_t> ReportReferenceValue(uint8_t reportId, ReportType type) {
    return {reportId, static_cast<uint8_t>(type)};
}

std::vector<uint8_t> HidInformationValue() {
    std::vector<uint8_t> value;
    PutLe16(value, 0x0111);
    value.push_back(0x00);
    value.push_back(HID_FLAG_NORMALLY_CONNECTABLE);
    return value;
}

std::vector<uint8_t> PnpIdValue(uint16_t vendorId, uint16_t productId, uint16_t version) {
    std::vector<uint8_t> value{VENDOR_ID_SOURCE_USB};
    PutLe16(value, vendorId);
    PutLe16(value, productId);
    PutLe16(value, version);
    return value;
}

}  // namespace kestrove::btperipheral
