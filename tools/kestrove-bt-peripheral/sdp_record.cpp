// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/sdp_record.h"

#include <cstdio>

namespace kestrove::btperipheral {

namespace {

// Pads with zeros to at least the given digits: 0x11 with 4 digits gives 0x0011. Larger values are
// not cut, and a full 32-bit one still fits the buffer.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// The value must be finished XML from the helpers below; it is inserted without escaping.
std::string Attribute(uint16_t id, const std::string& value) {
    return "  <attribute id=\"" + Hex(id, 4) + "\">" + value + "</attribute>\n";
}

std::string Uint8(unsigned v) { return "<uint8 value=\"" + Hex(v, 2) + "\"/>"; }
std::string Uint16(unsigned v) { return "<uint16 value=\"" + Hex(v, 4) + "\"/>"; }
std::string Uuid16(unsigned v) { return "<uuid value=\"" + Hex(v, 4) + "\"/>"; }
std::string Boolean(bool v) { return std::string("<boolean value=\"") + (v ? "true" : "false") + "\"/>"; }
std::string Sequence(const std::string& items) { return "<sequence>" + items + "</sequence>"; }

// XML text: the name is the user's, so its markup characters are escaped.
std::string Text(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        // Each character is replaced once, in a single pass, so the ampersands that the
        // replacements bring in are not escaped again.
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return "<text value=\"" + escaped + "\"/>";
}

// Two digits a byte without separators: 05 01 09 gives 050109. A descriptor may hold zeros and
// other bytes that XML text cannot carry.
std::string HexText(const std::vector<uint8_t>& bytes) {
    std::string digits;
    char pair[3];
    for (const uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        digits += pair;
    }
    return "<text encoding=\"hex\" value=\"" + digits + "\"/>";
}

constexpr unsigned L2CAP_UUID = 0x0100;
constexpr unsigned HIDP_UUID = 0x0011;
constexpr unsigned HID_CLASS = 0x1124;
constexpr unsigned PNP_CLASS = 0x1200;
constexpr unsigned PUBLIC_BROWSE_GROUP = 0x1002;
constexpr unsigned REPORT_DESCRIPTOR_TYPE = 0x22;

// The stack from the bottom up: L2CAP with its PSM as parameter, then HIDP, which has none.
std::string Protocols(uint16_t psm) {
    return Sequence(Sequence(Uuid16(L2CAP_UUID) + Uint16(psm)) + Sequence(Uuid16(HIDP_UUID)));
}

}  // namespace

std::string HidServiceRecordXml(const HidRecord& record) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<record>\n";
    xml += Attribute(0x0001, Sequence(Uuid16(HID_CLASS)));
    xml += Attribute(0x0004, Protocols(HID_CONTROL_PSM));
    xml += Attribute(0x0005, Sequence(Uuid16(PUBLIC_BROWSE_GROUP)));
    // The language base: "en" in ASCII, the number of UTF-8, and the offset at which the texts in
    // that language start. The name below therefore has the id 0x0100.
    xml += Attribute(0x0006, Sequence(Uint16(0x656e) + Uint16(0x006a) + Uint16(0x0100)));
    xml += Attribute(0x0009, Sequence(Sequence(Uuid16(HID_CLASS) + Uint16(0x0101))));
    // One sequence deeper than 0x0004, because this attribute is a list of protocol stacks. Here
    // it holds one, the interrupt channel's.
    xml += Attribute(0x000d, Sequence(Protocols(HID_INTERRUPT_PSM)));
    xml += Attribute(0x0100, Text(record.name));
    xml += Attribute(0x0201, Uint16(0x0111));  // HID parser version
    xml += Attribute(0x0202, Uint8(0x40));     // device subclass: keyboard
    xml += Attribute(0x0203, Uint8(0x00));     // country code
    xml += Attribute(0x0204, Boolean(true));   // virtual cable
    xml += Attribute(0x0205, Boolean(record.reconnectInitiate));
    // A list of pairs, each a descriptor type and its bytes; the record has one pair.
    xml += Attribute(0x0206, Sequence(Sequence(Uint8(REPORT_DESCRIPTOR_TYPE) + HexText(record.reportDescriptor))));
    // US English with the same base of 0x0100 as in attribute 0x0006; the two must agree.
    xml += Attribute(0x0207, Sequence(Sequence(Uint16(0x0409) + Uint16(0x0100))));
    xml += Attribute(0x0209, Boolean(true));   // battery powered
    xml += Attribute(0x020a, Boolean(true));   // remote wake
    // Counted in baseband slots of 0.625 ms: 0x0c80 is 3200 slots, which makes 2 seconds.
    xml += Attribute(0x020c, Uint16(0x0c80));  // supervision timeout
    xml += Attribute(0x020d, Boolean(record.normallyConnectable));
    xml += Attribute(0x020e, Boolean(false));  // boot device
    return xml + "</record>\n";
}

// The version is binary-coded decimal, so 0x0100 reads as 1.0. Ids from 0x0200 up mean something
// else here than in the HID record, as they depend on the service class.
std::string PnpRecordXml(uint16_t vendorId, uint16_t productId, uint16_t version) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<record>\n";
    xml += Attribute(0x0001, Sequence(Uuid16(PNP_CLASS)));
    xml += Attribute(0x0005, Sequence(Uuid16(PUBLIC_BROWSE_GROUP)));
    xml += Attribute(0x0200, Uint16(0x0103));  // the Device ID profile version it follows: 1.3
    xml += Attribute(0x0201, Uint16(vendorId));
    xml += Attribute(0x0202, Uint16(productId));
    xml += Attribute(0x0203, Uint16(version));
    xml += Attribute(0x0204, Boolean(true));   // primary record
    xml += Attribute(0x0205, Uint16(0x0002));  // vendor id source: USB
    return xml + "</record>\n";
}

}  // namespace kestrove::btperipheral
