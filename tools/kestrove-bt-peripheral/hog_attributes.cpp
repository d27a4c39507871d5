// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/hog_attributes.h"

#include "tools/kestrove-bt-peripheral/hog_values.h"

namespace kestrove::btperipheral {

HogAttributes::HogAttributes(const LeIdentity& identity, HogReports& reports, std::function<uint64_t()> clock)
    : reports_(reports), clock_(std::move(clock)) {
    const std::vector<uint8_t> name(identity.name.begin(), identity.name.end());
    database_.AddService(UUID_GAP_SERVICE);
    database_.AddCharacteristic(UUID_DEVICE_NAME, PROP_READ, [name] { return name; });
    database_.AddCharacteristic(UUID_APPEARANCE, PROP_READ, [] {
        return AttValue{uint8_t(APPEARANCE_KEYBOARD & 0xFF), uint8_t(APPEARANCE_KEYBOARD >> 8)};
    });

    const AttValue pnp = PnpIdValue(identity.vendorId, identity.productId, identity.version);
    database_.AddService(UUID_DEVICE_INFORMATION);
    database_.AddCharacteristic(UUID_PNP_ID, PROP_READ, [pnp] { return pnp; });

    const AttValue map = identity.reportDescriptor;
    database_.AddService(UUID_HID_SERVICE);
    database_.AddCharacteristic(UUID_HID_INFORMATION, PROP_READ, [] { return HidInformationValue(); });
    database_.AddCharacteristic(UUID_REPORT_MAP, PROP_READ, [map] { return map; });
    // Suspend and exit suspend need nothing done.
    database_.AddCharacteristic(UUID_HID_CONTROL_POINT, PROP_WRITE_WITHOUT_RESPONSE, {}, [](const AttValue&) {});
    database_.AddCharacteristic(
        UUID_PROTOCOL_MODE, PROP_READ | PROP_WRITE_WITHOUT_RESPONSE, [this] { return AttValue{protocolMode_}; },
        [this](const AttValue& v) {
            if (v.size() == 1 && v[0] <= 1) protocolMode_ = v[0];
        });
    AddReport(identity.keyboardInputId, ReportType::Input);
    AddReport(identity.commandInputId, ReportType::Input);
    AddReport(identity.commandOutputId, ReportType::Output);
}

void HogAttributes::AddReport(uint8_t id, ReportType type) {
    if (type == ReportType::Input) {
        inputs_[id] = database_.AddCharacteristic(UUID_REPORT, PROP_READ | PROP_NOTIFY,
                                                  [this, id] { return reports_.Value(id, true); });
    } else {
        database_.AddCharacteristic(
            UUID_REPORT, PROP_READ | PROP_WRITE | PROP_WRITE_WITHOUT_RESPONSE,
            [this, id] { return reports_.Value(id, false); },
            [this, id](const AttValue& v) { reports_.WriteOutput(id, v, clock_ ? clock_() : 0); });
    }
    database_.AddDescriptor(UUID_REPORT_REFERENCE, ReportReferenceValue(id, type));
}

uint16_t HogAttributes::InputHandle(uint8_t reportId) const {
    const auto found = inputs_.find(reportId);
    return found == inputs_.end() ? 0 : found->second;
}

}  // namespace kestrove::btperipheral
