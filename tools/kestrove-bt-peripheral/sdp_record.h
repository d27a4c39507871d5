// SPDX-License-Identifier: MIT
// The device's SDP records in the XML form bluetoothd takes (ProfileManager1.RegisterProfile's
// ServiceRecord): the HID service with its report descriptor and reconnection flags, and the PnP
// information that gives the host its vendor and product ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrove::btperipheral {

// The UUIDs the records are registered under: bluetoothd refuses a profile whose UUID is one of its own
// (the HID service's is its input plugin's), and the records alone say what peers see.
constexpr const char* HID_RECORD_PROFILE_UUID = "6b657374-726f-7665-0000-000000001124";
constexpr const char* PNP_RECORD_PROFILE_UUID = "6b657374-726f-7665-0000-000000001200";
constexpr uint16_t HID_CONTROL_PSM = 0x0011;
constexpr uint16_t HID_INTERRUPT_PSM = 0x0013;

struct HidRecord {
    std::string name;
    std::vector<uint8_t> reportDescriptor;
    bool reconnectInitiate = true;     // the device itself reconnects after its link drops
    bool normallyConnectable = false;  // the device takes the host's connection at any time
};

std::string HidServiceRecordXml(const HidRecord& record);
// VendorIDSource 2: ids of the USB's numbering, as setting.ini gives them.
std::string PnpRecordXml(uint16_t vendorId, uint16_t productId, uint16_t version);

}  // namespace kestrove::btperipheral
