// SPDX-License-Identifier: MIT
#include "cli/runs/device_selection.h"

#include <algorithm>
#include <cctype>

#include "cli/runs/exit_codes.h"
#include "cli/runs/open_remedy.h"
#include "hid/hid_device.h"
#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

std::string NoAddressText(const FoundDevice& device) {
    if (device.openError == 0) return "(no answer)";
    return "(cannot be opened: " + OpenErrorText(device.openError) + ")";
}

std::string DeviceList(const std::vector<FoundDevice>& found) {
    std::string text;
    for (const FoundDevice& device : found)
        text += "\n  " + TerminalSafe(device.path) + "  " +
                (device.address.empty() ? NoAddressText(device) : device.address);
    return text;
}

}  // namespace

bool NormalizeAddress(const std::string& text, std::string& address) {
    std::string digits;
    for (char c : text) {
        if (c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (digits.size() != 12) return false;
    address = digits;
    return true;
}

int SelectDevices(const std::vector<FoundDevice>& found, const Selection& selection, std::vector<FoundDevice>& chosen,
                  std::string& why) {
    chosen.clear();
    if (selection.Empty()) {
        if (found.size() == 1) {
            chosen = found;
            return EXIT_OK;
        }
        if (found.empty()) {
            why = "no matching device";
            return EXIT_NO_DEVICE;
        }
        why = std::to_string(found.size()) + " matching devices are attached:" + DeviceList(found) +
              "\nchoose with --device PATH or --address BDADDR (repeatable), or --all";
        return EXIT_NO_DEVICE;
    }
    std::vector<bool> take(found.size(), selection.all);
    for (const std::string& path : selection.paths) {
        auto it =
            std::find_if(found.begin(), found.end(), [&](const FoundDevice& d) { return SamePath(d.path, path); });
        if (it == found.end()) {
            why = "no matching device at " + path + "; matching devices:" + DeviceList(found);
            return EXIT_NO_DEVICE;
        }
        take[static_cast<size_t>(it - found.begin())] = true;
    }
    for (const std::string& address : selection.addresses) {
        std::vector<FoundDevice> same;
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].address == address) {
                same.push_back(found[i]);
                take[i] = true;
            }
        if (same.empty()) {
            why = "no matching device with the address " + address + "; matching devices:" + DeviceList(found);
            return EXIT_NO_DEVICE;
        }
        // Twins: which one is meant only its path can say.
        if (same.size() > 1) {
            why = std::to_string(same.size()) + " matching devices answer with the address " + address + ":" +
                  DeviceList(same) + "\nchoose one with --device PATH";
            return EXIT_NO_DEVICE;
        }
    }
    for (size_t i = 0; i < found.size(); ++i)
        if (take[i]) chosen.push_back(found[i]);
    if (chosen.empty()) {
        why = "no matching device";
        return EXIT_NO_DEVICE;
    }
    return EXIT_OK;
}

}  // namespace kestrove::cli
