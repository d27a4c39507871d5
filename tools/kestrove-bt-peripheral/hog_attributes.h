// SPDX-License-Identifier: MIT
// The LE peripheral's attribute table: GAP (its name and a keyboard's appearance), the device
// information's PnP ID (the settings' ids) and the HID service: HID Information, the report map (the
// report descriptor), HID Control Point, Protocol Mode, and a Report characteristic per report with its
// report reference: the keyboard's input report and the command input report (read and notify), the
// command output report (read, write and write without response). Report values go through HogReports.
//
// The class does no I/O.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/kestrove-bt-peripheral/att_database.h"
#include "tools/kestrove-bt-peripheral/hog_reports.h"
#include "tools/kestrove-bt-peripheral/hog_values.h"

namespace kestrove::btperipheral {

struct LeIdentity {
    std::string adapterPath;  // /org/bluez/hciN of the peripheral's controller
    std::string name;
    std::vector<uint8_t> reportDescriptor;
    uint16_t vendorId = 0, productId = 0, version = 0x0100;
    uint8_t keyboardInputId = 0x01, commandInputId = 0xB1, commandOutputId = 0xB2;
};

// 16-bit UUIDs of GAP's characteristics.
constexpr uint16_t UUID_GAP_SERVICE = 0x1800;
constexpr uint16_t UUID_DEVICE_NAME = 0x2A00;
constexpr uint16_t UUID_APPEARANCE = 0x2A01;

class HogAttributes {
public:
    // clock gives the time (ms) an output report's write reaches the device at.
    HogAttributes(const LeIdentity& identity, HogReports& reports, std::function<uint64_t()> clock);
    HogAttributes(const HogAttributes&) = delete;
    HogAttributes& operator=(const HogAttributes&) = delete;

    const AttDatabase& Database() const { return database_; }
    // The value handle of the input report with that id; 0 when there is none.
    uint16_t InputHandle(uint8_t reportId) const;

private:
    void AddReport(uint8_t id, ReportType type);

    HogReports& reports_;
    std::function<uint64_t()> clock_;
    AttDatabase database_;
    std::map<uint8_t, uint16_t> inputs_;
    uint8_t protocolMode_ = 1;  // report protocol
};

}  // namespace kestrove::btperipheral
