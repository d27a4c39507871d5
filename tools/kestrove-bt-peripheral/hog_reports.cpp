// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/hog_reports.h"

namespace kestrove::btperipheral {

void HogReports::WriteOutput(uint8_t reportId, const std::vector<uint8_t>& value, uint64_t nowMs) {
    outputs_[reportId] = value;
    if (!device_) return;
    std::vector<uint8_t> message{uint8_t(HIDP_DATA | HIDP_REPORT_OUTPUT), reportId};
    message.insert(message.end(), value.begin(), value.end());
    device_->HandleMessage(Channel::Interrupt, message.data(), message.size(), nowMs);
}

std::vector<uint8_t> HogReports::Value(uint8_t reportId, bool input) const {
    const auto& values = input ? inputs_ : outputs_;
    const auto found = values.find(reportId);
    return found == values.end() ? std::vector<uint8_t>{} : found->second;
}

bool HogReports::Send(Channel channel, const std::vector<uint8_t>& message) {
    if (channel != Channel::Interrupt || message.size() < 2 || message[0] != (HIDP_DATA | HIDP_REPORT_INPUT))
        return false;
    std::vector<uint8_t> value(message.begin() + 2, message.end());
    inputs_[message[1]] = value;
    return notify_ && notify_(message[1], value);
}

}  // namespace kestrove::btperipheral
