// SPDX-License-Identifier: MIT
// kestrove-bt-peripheral's SDP records as bluetoothd takes them: the HID service with the report
// descriptor and the reconnection flags chosen, and the PnP information with the settings' ids.
#include <gtest/gtest.h>

#include <string>

#include "tools/kestrove-bt-peripheral/sdp_record.h"
#include "tools/kestrove-uhid/uhid_report_descriptor.h"

namespace kestrove::btperipheral {
namespace {

// The XML of one attribute, as the record spells it.
std::string AttributeOf(const std::string& xml, const char* id) {
    // The id is matched as text, so it must be spelled as in the record, with lower-case hex
    // digits ("0x000d"). An absent attribute gives "", which differs from every value expected
    // here.
    const std::string open = std::string("<attribute id=\"") + id + "\">";
    const size_t start = xml.find(open);
    if (start == std::string::npos) return "";
    const size_t end = xml.find("</attribute>", start);
    return xml.substr(start + open.size(), end - start - open.size());
}

TEST(SdpRecord, HidRecordCarriesTheChannelsTheDescriptorAndTheChosenFlags) {
    struct Case {
        bool reconnectInitiate, normallyConnectable;
    };
    // With one flag set at a time, an exchange of the two attributes would show; the last case
    // makes sure that neither is fixed to true.
    for (const Case c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.reconnectInitiate) + std::to_string(c.normallyConnectable));
        HidRecord record;
        record.name = "Kestrove Remote";
        record.reportDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};
        record.reconnectInitiate = c.reconnectInitiate;
        record.normallyConnectable = c.normallyConnectable;
        const std::string xml = HidServiceRecordXml(record);
        EXPECT_EQ(AttributeOf(xml, "0x0001"), "<sequence><uuid value=\"0x1124\"/></sequence>");
        // 0x0011 has two meanings here: under L2CAP (0x0100) it is the PSM of the control channel,
        // and in the second sequence it is the UUID of HIDP. The interrupt channel, PSM 0x0013,
        // goes into the additional list 0x000d.
        EXPECT_EQ(AttributeOf(xml, "0x0004"),
                  "<sequence><sequence><uuid value=\"0x0100\"/><uint16 value=\"0x0011\"/></sequence>"
                  "<sequence><uuid value=\"0x0011\"/></sequence></sequence>");
        EXPECT_NE(AttributeOf(xml, "0x000d").find("<uint16 value=\"0x0013\"/>"), std::string::npos);
        // 0x22 marks a report descriptor. The seven bytes follow as 14 hex digits without
        // separators.
        EXPECT_EQ(AttributeOf(xml, "0x0206"),
                  "<sequence><sequence><uint8 value=\"0x22\"/><text encoding=\"hex\" value=\"05010906a101c0\"/>"
                  "</sequence></sequence>");
        const char* yes = "<boolean value=\"true\"/>";
        const char* no = "<boolean value=\"false\"/>";
        EXPECT_EQ(AttributeOf(xml, "0x0205"), c.reconnectInitiate ? yes : no);
        EXPECT_EQ(AttributeOf(xml, "0x020d"), c.normallyConnectable ? yes : no);
        EXPECT_EQ(AttributeOf(xml, "0x0100"), "<text value=\"Kestrove Remote\"/>");
    }
}

TEST(SdpRecord, NameIsEscapedAndTheWholeDescriptorOfTheDeviceIsCarried) {
    HidRecord record;
    record.name = "A<\"&\">";
    record.reportDescriptor = uhid::BuildReportDescriptor(0x0001, 0x0003);
    const std::string xml = HidServiceRecordXml(record);
    // The ampersand has to be replaced before the other characters or along with them; replaced
    // last, it would turn &lt; into &amp;lt;.
    EXPECT_EQ(AttributeOf(xml, "0x0100"), "<text value=\"A&lt;&quot;&amp;&quot;&gt;\"/>");
    const std::string descriptor = AttributeOf(xml, "0x0206");
    const std::string marker = "encoding=\"hex\" value=\"";
    const size_t start = descriptor.find(marker) + marker.size();
    const size_t end = descriptor.find('"', start);
    // Each byte takes two hex digits, so a shortened descriptor shows in the length. The digits
    // themselves are compared in the test above.
    EXPECT_EQ(end - start, 2 * record.reportDescriptor.size());
}

TEST(SdpRecord, PnpRecordGivesTheVendorAndProductIds) {
    const std::string xml = PnpRecordXml(0x0A5C, 0x4502, 0x0100);
    EXPECT_EQ(AttributeOf(xml, "0x0001"), "<sequence><uuid value=\"0x1200\"/></sequence>");
    EXPECT_EQ(AttributeOf(xml, "0x0201"), "<uint16 value=\"0x0a5c\"/>");
    EXPECT_EQ(AttributeOf(xml, "0x0202"), "<uint16 value=\"0x4502\"/>");
    EXPECT_EQ(AttributeOf(xml, "0x0203"), "<uint16 value=\"0x0100\"/>");
    // Attribute ids from 0x0200 depend on the service: in this record 0x0205 is the source of the
    // vendor id, with 2 for USB, while in the HID record it is a reconnection flag.
    EXPECT_EQ(AttributeOf(xml, "0x0205"), "<uint16 value=\"0x0002\"/>");
}

}  // namespace
}  // namespace kestrove::btperipheral
