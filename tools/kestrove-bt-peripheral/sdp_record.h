// SPDX-License-Identifier: MIT
// The device's SDP records in the XML form bluetoothd takes (ProfileManager1.RegisterProfile's
// ServiceRecord): the HID service with its report descriptor and reconnection flags, and the PnP
// information that gives the host its vendor and product ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrove::btperipheral {

constexpr const char* HID_SERVICE_UUID = "00001124-0000-1000-8000-00805f9b34fb";
constexpr const char* PNP_INFORMATION_UUID = "00001200-0000-1000-8000-00805f9b34fb";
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
