// SPDX-License-Identifier: MIT
#include "settings/udev_rule.h"

#include <cstdio>

#include "settings/settings.h"

namespace kestrove {

// Builds the text of a udev rule from a vendor and product id: a commented header, then one match
// line for USB and one for Bluetooth, both ending in the same access clause.
// MakeUdevRuleFromSettings takes the ids from the settings file and passes them with the build's
// group to MakeUdevRule, which only puts text together and writes no file.
const char* const UDEV_RULE_FILE_NAME = "70-kestrove.rules";
const char* const UDEV_RULE_FIRST_LINE = "# Made by \"kestrove-cli udev-rule\" from setting.ini.";

#ifndef KESTROVE_UDEV_GROUP
#define KESTROVE_UDEV_GROUP ""
#endif
const char* const UDEV_RULE_GROUP = KESTROVE_UDEV_GROUP;

std::string MakeUdevRule(uint16_t vendorId, uint16_t productId, const std::string& group) {
    char upper[64];
    char lower[64];
    // udev compares case-sensitively, and the kernel writes the HID device name in upper case but
    // idVendor and idProduct in lower case. Ids 0x0A5C and 0x4502 therefore give "0A5C:4502" here
    // and "0a5c" and "4502" below.
    std::snprintf(upper, sizeof upper, "%04X:%04X", vendorId, productId);
    std::snprintf(lower, sizeof lower, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"", vendorId, productId);
    const std::string ids(upper), attributes(lower);
    // Both forms end with a newline, so the text that follows either match line starts on a line
    // of its own.
    const std::string access =
        group.empty() ? "TAG+=\"uaccess\"\n" : "TAG+=\"uaccess\", GROUP=\"" + group + "\", MODE=\"0660\"\n";
    std::string rule;
    rule += UDEV_RULE_FIRST_LINE;
    rule +=
        "\n"
        "# Lets the user at the local seat open the hidraw nodes of the device named there\n"
        "# (vendor:product " +
        ids + "), so Kestrove needs no root rights. Other hidraw nodes are untouched.\n";
    if (!group.empty())
        rule += "# Members of the group " + group + " may open them too, from any session (services, SSH logins).\n";
    rule +=
        "# After changing the ids: sudo kestrove-cli udev-rule --install\n"
        "# Numbered below 73 so the uaccess tag is seen by the seat rules.\n"
        "\n"
        "# Over USB: the ids of the USB device above the hidraw node.\n"
        "SUBSYSTEM==\"hidraw\", " +
        attributes + ", " + access +
        "# Over Bluetooth: the HID device above the node is named BUS:VENDOR:PRODUCT.INSTANCE, bus 0005.\n"
        "SUBSYSTEM==\"hidraw\", KERNELS==\"0005:" +
        ids + ".*\", " + access;
    return rule;
}

bool MakeUdevRuleFromSettings(const std::string& path, std::string& rule, std::string& problem) {
    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
    // On failure rule keeps what the caller had in it.
    if (!ReadSettings(path, vendorId, productId, usagePage, usage, problem)) return false;
    rule = MakeUdevRule(vendorId, productId, UDEV_RULE_GROUP);
    return true;
}

}  // namespace kestrove
