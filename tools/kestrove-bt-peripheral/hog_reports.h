// SPDX-License-Identifier: MIT
// The HID reports of the LE peripheral (HID over GATT) in front of the HID device: a write of an output
// report characteristic reaches the device as the host's output report with its id (as the report
// reference gives it), and the device's input reports leave as notifications of the input report
// characteristic of their id, without the id. Reads give a report's last value.
//
// The class does no I/O: the program gives it the writes and sends the notifications it asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "tools/kestrove-bt-peripheral/hidp_device.h"

namespace kestrove::btperipheral {

class HogReports final : public HidpLink {
public:
    // A notification of the input report with this id carrying value; false when it could not go.
    using Notify = std::function<bool(uint8_t reportId, const std::vector<uint8_t>& value)>;

    explicit HogReports(Notify notify) : notify_(std::move(notify)) {}
    void SetDevice(HidpDevice* device) { device_ = device; }

    // The host wrote the output report with this id.
    void WriteOutput(uint8_t reportId, const std::vector<uint8_t>& value, uint64_t nowMs);
    // What a read of the report of this id and direction returns: its last value (empty at first).
    std::vector<uint8_t> Value(uint8_t reportId, bool input) const;

    // HidpLink: DATA|INPUT on the interrupt channel is an input report; nothing else travels over GATT.
    bool Send(Channel channel, const std::vector<uint8_t>& message) override;

private:
    Notify notify_;
    HidpDevice* device_ = nullptr;
    std::map<uint8_t, std::vector<uint8_t>> inputs_, outputs_;
};

}  // namespace kestrove::btperipheral
