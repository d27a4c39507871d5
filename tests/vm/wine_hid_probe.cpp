// SPDX-License-Identifier: MIT
// The Windows HID layer on a real device, for the Wine VM test: finds the interface of the example
// settings' ids and usage as the programs do (FindDevice), opens it and asks the device for its name,
// version and information over its 42-byte command reports. Prints what it got; exit status 0 when all of
// it worked, 1 when the device is not found, 2 when an exchange failed.
#include <cstdio>
#include <string>

#include "hid/hid_device.h"
#include "hid/windows/windows_hid_platform.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"

int main() {
    using namespace kestrove;
    winhid::WindowsHidPlatform platform;
    CHidDevice device(platform);  // vendor 0A5C, product 4502, usage page 1, usage 3
    if (!FindDevice(device, "")) {
        std::printf("probe: no interface of vendor %04X product %04X usage page %04X usage %04X (%d listed)\n",
                    device.m_VendorID, device.m_ProductID, device.m_UsagePage, device.m_Usage,
                    device.m_nDeviceCount.load());
        return 1;
    }
    std::printf("probe: found %s\n", device.m_DevicePath[0].c_str());
    if (!platform.SetNumInputBuffers(device.WorkingHandle()->Get(), 64)) std::printf("probe: buffer call failed\n");

    std::string name, number, build;
    uint32_t nvmSize = 0;
    uint16_t deviceId = 0;
    uint8_t address[6] = {};
    uint8_t battery = 0;
    const int nameResult = GetDeviceName(device, name);
    const int versionResult = GetDeviceVersion(device, number, build);
    const int infoResult = GetDeviceInfo(device, nvmSize, deviceId, address, battery);
    std::printf(
        "probe: name %d '%s'; version %d '%s %s'; information %d nvm %u device id %04X address "
        "%02X%02X%02X%02X%02X%02X\n",
        nameResult, name.c_str(), versionResult, number.c_str(), build.c_str(), infoResult, nvmSize, deviceId,
        address[0], address[1], address[2], address[3], address[4], address[5]);
    return nameResult == RESULT_OK && versionResult == RESULT_OK && infoResult == RESULT_OK ? 0 : 2;
}
