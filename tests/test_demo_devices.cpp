// SPDX-License-Identifier: MIT
// The emulated devices' list of kestrove-cli-emulated and the demo: each entry's settings, what the
// device then reports, and the entries that are refused.
#include <gtest/gtest.h>

#include "demo/demo_rig.h"

namespace kestrove::demo {
namespace {

using namespace std::string_literals;

TEST(DemoDevices, WhatEachDeviceReports) {
    std::vector<DemoDevice> devices;
    std::string error;
    ASSERT_TRUE(
        ParseDemoDevices("type1-ss0000,"
                         "type0-ss0100:name=Kbd%0A%1B[2J%C2%9B%E2%80%A8%2C%3A%25%00end:build=B%0Ax"
                         ":version=1a3:address=00%3A1A%3A7D%3ADA%3A71%3A13,"
                         "type1-ss1000:address=A0b1C2d3E4f5:name=:id=1111",
                         devices, error))
        << error;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, DEMO_DEVICE_NAME);
    EXPECT_EQ(devices[0].version, DEMO_RUNNING_VERSION);
    EXPECT_EQ(devices[0].build, "");
    EXPECT_EQ(devices[1].name, "Kbd\n\x1B[2J\xC2\x9B\xE2\x80\xA8,:%\0end"s);
    EXPECT_EQ(devices[1].build, "B\nx");
    EXPECT_EQ(devices[1].version, 0x1A3);
    EXPECT_EQ(devices[1].layout.Name(), "type0-ss0100");
    // The first device's address: twins.
    EXPECT_EQ(devices[1].bdAddress, devices[0].bdAddress);
    EXPECT_EQ(devices[2].bdAddress, (std::array<uint8_t, 6>{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}));
    EXPECT_EQ(devices[2].name, "");
    EXPECT_EQ(devices[2].deviceId, 0x1111);

    // Attached, the device reports them: its name at once, its version and build from the firmware it boots.
    auto rig = MakeDemoRig(DemoOptions{});
    std::shared_ptr<DeviceFirmware> firmware = AttachDemoDevice(rig->platform, devices[1]);
    const DeviceIdentity identity = firmware->Identity();
    EXPECT_EQ(identity.name, devices[1].name);
    EXPECT_EQ(identity.version, 0x1A3);
    EXPECT_EQ(identity.build, "B\nx");
    EXPECT_EQ(identity.bdAddress, devices[0].bdAddress);
}

TEST(DemoDevices, EntriesThatAreRefused) {
    for (const char* list : {
             "type1-ss0000:name=%",                                          // a percent sign without its digits
             "type1-ss0000:name=%4",                                         //
             "type1-ss0000:name=%G0",                                        //
             "type1-ss0000:name",                                            // no value
             "type1-ss0000:build=123456789",                                 // the version answer carries 8 bytes
             "type1-ss0000:name=12345678901234567890123456789012345678901",  // the name answer 40
             "type1-ss0000:address=001A7DDA711",                             // eleven digits
             "type1-ss0000:address=001A7DDA71133",                           // thirteen
             "type1-ss0000:address=001A7DDA711G",                            //
             "type1-ss0000:address=+01A7DDA7113",                            //
             "type1-ss0000:version=10000",                                   // beyond 16 bits
             "type1-ss0000:version=",                                        //
             "type1-ss0000:colour=red",                                      // not a setting
             "type9-ss0000",                                                 // not a layout
         }) {
        std::vector<DemoDevice> devices;
        std::string error;
        EXPECT_FALSE(ParseDemoDevices(list, devices, error)) << list;
        EXPECT_FALSE(error.empty()) << list;
    }
    // The longest texts the answers carry pass.
    std::vector<DemoDevice> devices;
    std::string error;
    EXPECT_TRUE(
        ParseDemoDevices("type1-ss0000:build=12345678:name=1234567890123456789012345678901234567890", devices, error))
        << error;
}

}  // namespace
}  // namespace kestrove::demo
