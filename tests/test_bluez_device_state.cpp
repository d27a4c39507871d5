// SPDX-License-Identifier: MIT
// What BlueZ's view of a device comes to: which Modalias names the device, which addresses are the same,
// the one remedy for each state, and when the host must reconnect.
#include <gtest/gtest.h>

#include "bluez/device_state.h"

namespace kestrove::bluez {
namespace {

TEST(BluezModalias, NamesTheIdsOnUsbAndBluetoothSources) {
    struct Case {
        const char* modalias;
        bool matches;
    };
    const Case cases[] = {
        {"usb:v0A5Cp4502d0001", true},
        {"bluetooth:v0a5cp4502d0100", true},
        {"usb:v0A5Cp4503d0001", false},        // other product
        {"usb:v0A5Dp4502d0001", false},        // other vendor
        {"bluetooth:v4502p0A5Cd0001", false},  // ids swapped
        {"pci:v0A5Cp4502d0001", false},        // another kind of source
        {"usb:v0A5Cp45", false},               // cut short
        {"usb:v0A5Gp4502d0001", false},        // not hex
        {"", false},                           // BlueZ leaves it empty until it knows
    };
    for (const Case& c : cases) EXPECT_EQ(ModaliasMatches(c.modalias, 0x0A5C, 0x4502), c.matches) << c.modalias;
}

TEST(BluezAddress, BlueZsFormAndTheReportedDigitsAreTheSameAddress) {
    EXPECT_TRUE(SameAddress("00:1A:7D:DA:71:13", "001A7DDA7113"));
    EXPECT_TRUE(SameAddress("00:1a:7d:da:71:13", "00:1A:7D:DA:71:13"));
    EXPECT_FALSE(SameAddress("00:1A:7D:DA:71:13", "001A7DDA7114"));
    EXPECT_FALSE(SameAddress("00:1A:7D:DA:71:13", "13:71:DA:7D:1A:00"));  // reversed is another device
    EXPECT_FALSE(SameAddress("", ""));                                    // unknown is never a match
}

DeviceState Device(bool paired, bool bonded, bool trusted, bool blocked, bool connected) {
    DeviceState device;
    device.address = "00:1A:7D:DA:71:13";
    device.paired = paired;
    device.bondedKnown = true;
    device.bonded = bonded;
    device.trusted = trusted;
    device.blocked = blocked;
    device.connected = connected;
    return device;
}

TEST(BluezRemedy, TheFirstObstacleDecides) {
    struct Case {
        DeviceState device;
        bool node;
        Remedy remedy;
        const char* text;  // a part of the remedy's line
    };
    const Case cases[] = {
        // blocked before everything: BlueZ refuses all its connections
        {Device(true, true, true, true, false), false, Remedy::Unblock, "bluetoothctl unblock 00:1A:7D:DA:71:13"},
        {Device(false, false, false, true, false), false, Remedy::Unblock, "unblock"},
        // a bond before trust: without it a trusted device is refused all the same
        {Device(true, false, false, false, false), false, Remedy::Pair, "bluetoothctl remove 00:1A:7D:DA:71:13"},
        {Device(false, false, false, false, false), false, Remedy::Pair, "not paired"},
        {Device(true, true, false, false, false), false, Remedy::Trust, "without a pairing agent"},
        {Device(true, true, false, false, true), true, Remedy::Trust, "bluetoothctl trust 00:1A:7D:DA:71:13"},
        {Device(true, true, true, false, false), false, Remedy::Connect, "not connected"},
        {Device(true, true, true, false, true), false, Remedy::Connect, "without a HID node"},
        {Device(true, true, true, false, true), true, Remedy::None, ""},
    };
    for (const Case& c : cases) {
        const Remedy remedy = RemedyFor(c.device, c.node);
        EXPECT_EQ(remedy, c.remedy) << StateText(c.device);
        EXPECT_NE(RemedyText(remedy, c.device).find(c.text), std::string::npos) << RemedyText(remedy, c.device);
    }
}

TEST(BluezRemedy, AnUnknownBondIsNoObstacle) {
    DeviceState device = Device(true, false, true, false, false);
    device.bondedKnown = false;  // BlueZ before 5.67
    EXPECT_EQ(RemedyFor(device, false), Remedy::Connect);
    EXPECT_EQ(StateText(device), "paired, trusted, not blocked, not connected");
}

TEST(BluezState, TextAndNames) {
    DeviceState device = Device(true, true, false, false, false);
    device.reconnectMode = "any";
    EXPECT_EQ(StateText(device), "paired, bonded, not trusted, not blocked, not connected, reconnect mode any");
    EXPECT_STREQ(RemedyName(Remedy::Trust), "trust");
    EXPECT_STREQ(RemedyName(Remedy::Pair), "pair");
    EXPECT_STREQ(RemedyName(Remedy::Unblock), "unblock");
    EXPECT_STREQ(RemedyName(Remedy::Connect), "connect");
    EXPECT_STREQ(RemedyName(Remedy::None), "");
}

TEST(BluezReconnectMode, TheHostMustReconnectUnlessTheDeviceDoes) {
    DeviceState device;
    for (const char* mode : {"host", "none"}) {
        device.reconnectMode = mode;
        EXPECT_TRUE(HostMustReconnect(device)) << mode;
    }
    for (const char* mode : {"device", "any", ""}) {
        device.reconnectMode = mode;
        EXPECT_FALSE(HostMustReconnect(device)) << mode;
    }
}

}  // namespace
}  // namespace kestrove::bluez
