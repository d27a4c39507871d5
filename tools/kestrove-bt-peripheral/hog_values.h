// SPDX-License-Identifier: MIT
// The values of the LE peripheral's characteristics that do not change: the HID service's
// information and report references, and the device information's PnP ID.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrove::btperipheral {

// 16-bit UUIDs of the services, characteristics and descriptors the LE peripheral serves.
constexpr uint16_t UUID_HID_SERVICE = 0x1812;
constexpr uint16_t UUID_DEVICE_INFORMATION = 0x180A;
constexpr uint16_t UUID_PNP_ID = 0x2A50;
constexpr uint16_t UUID_HID_INFORMATION = 0x2A4A;
constexpr uint16_t UUID_REPORT_MAP = 0x2A4B;
constexpr uint16_t UUID_HID_CONTROL_POINT = 0x2A4C;
constexpr uint16_t UUID_REPORT = 0x2A4D;
constexpr uint16_t UUID_PROTOCOL_MODE = 0x2A4E;
constexpr uint16_t UUID_REPORT_REFERENCE = 0x2908;
// The appearance of a keyboard, a HID device.
constexpr uint16_t APPEARANCE_KEYBOARD = 0x03C1;

enum class ReportType : uint8_t { Input = 1, Output = 2, Feature = 3 };

// The report reference descriptor: the report id and its type.
std::vector<uint8_t> ReportReferenceValue(uint8_t reportId, ReportType type);
// HID information: HID 1.11, no country, normally connectable and no remote wake.
std::vector<uint8_t> HidInformationValue();
// PnP ID with a USB vendor id source: vendor, product and version, little-endian.
std::vector<uint8_t> PnpIdValue(uint16_t vendorId, uint16_t productId, uint16_t version);

}  // namespace kestrove::btperipheral
