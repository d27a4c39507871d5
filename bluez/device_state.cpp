// SPDX-License-Identifier: MIT
#include "bluez/device_state.h"

#include <cctype>
#include <cstdlib>

namespace kestrove::bluez {

namespace {

// The four hex digits after key in text ("v0A5C" of "usb:v0A5Cp4502d0001"); false when there are none.
bool FourHexDigits(const std::string& text, size_t at, uint16_t& value) {
    // Keeps the loop below inside the text when it ends early, as in "usb:v0A5Cp45".
    if (at + 4 > text.size()) return false;
    // strtoul alone would take a sign, a space or fewer digits; checking each character first
    // means exactly four digits are converted. "0A5C" gives 2652.
    for (size_t i = at; i < at + 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    value = static_cast<uint16_t>(std::strtoul(text.substr(at, 4).c_str(), nullptr, 16));
    return true;
}

// Flag(false, "paired") gives "not paired".
std::string Flag(bool set, const char* name) { return (set ? "" : "not ") + std::string(name); }

}  // namespace

// Reads the ids at fixed places after the colon and ignores what follows the product. An empty
// modalias has no colon and matches nothing.
bool ModaliasMatches(const std::string& modalias, uint16_t vendorId, uint16_t productId) {
    const size_t colon = modalias.find(':');
    if (colon == std::string::npos) return false;
    const std::string bus = modalias.substr(0, colon);
    if (bus != "usb" && bus != "bluetooth") return false;
    uint16_t vendor = 0, product = 0;
    // In "usb:v0A5Cp4502d0001" the colon is at 3, so v is 4 and p is 9: the letter and its four
    // digits take five places.
    const size_t v = colon + 1, p = v + 5;
    if (modalias.size() <= p || modalias[v] != 'v' || modalias[p] != 'p') return false;
    return FourHexDigits(modalias, v + 1, vendor) && FourHexDigits(modalias, p + 1, product) && vendor == vendorId &&
           product == productId;
}

bool SameAddress(const std::string& one, const std::string& other) {
    const auto digits = [](const std::string& address) {
        std::string plain;
        for (char c : address)
            if (c != ':') plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return plain;
    };
    const std::string a = digits(one);
    // The length is checked on one side only, as equality carries it to the other. It also keeps
    // two empty addresses from counting as the same.
    return a.size() == 12 && a == digits(other);
}

bool HostMustReconnect(const DeviceState& device) {
    // Any other mode, and the empty one of a device without Input1, gives false.
    return device.reconnectMode == "host" || device.reconnectMode == "none";
}

// The first obstacle wins: a device both unpaired and untrusted gets Pair, and Trust only when
// asked again after pairing.
Remedy RemedyFor(const DeviceState& device, bool usableNode) {
    if (device.blocked) return Remedy::Unblock;
    // A missing bond counts only when BlueZ reports the property; otherwise paired is enough.
    if (!device.paired || (device.bondedKnown && !device.bonded)) return Remedy::Pair;
    if (!device.trusted) return Remedy::Trust;
    if (!device.connected || !usableNode) return Remedy::Connect;
    return Remedy::None;
}

const char* RemedyName(Remedy remedy) {
    switch (remedy) {
        case Remedy::None: return "";
        case Remedy::Unblock: return "unblock";
        case Remedy::Pair: return "pair";
        case Remedy::Trust: return "trust";
        case Remedy::Connect: return "connect";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// The wording for Pair and Connect depends on the device's state too, so remedy should come from
// RemedyFor on this same device.
std::string RemedyText(Remedy remedy, const DeviceState& device) {
    const std::string& a = device.address;
    switch (remedy) {
        case Remedy::None: return "";
        case Remedy::Unblock:
            return "blocked: BlueZ refuses all its connections; unblock it: bluetoothctl unblock " + a;
        case Remedy::Pair:
            if (!device.paired)
                return "not paired: BlueZ refuses its connections; with the device in pairing mode: "
                       "bluetoothctl pair " +
                       a;
            return "paired but not bonded: BlueZ refuses it where only bonded devices may connect; pair it again "
                   "with the device in pairing mode: bluetoothctl remove " +
                   a + ", then bluetoothctl pair " + a;
        case Remedy::Trust:
            return "not trusted: it cannot come back by itself without a pairing agent (a desktop's); trust it: "
                   "bluetoothctl trust " +
                   a;
        case Remedy::Connect:
            // Still connected here means that RemedyFor was told there is no usable node, hence
            // the disconnect first.
            if (device.connected)
                return "connected without a HID node of these ids: connect it again: bluetoothctl disconnect " + a +
                       ", then bluetoothctl connect " + a;
            return "not connected: connect it: bluetoothctl connect " + a +
                   " (kestrove-cli upgrade asks for it while it waits for the rebooted device)";
    }
    return "";
}

std::string StateText(const DeviceState& device) {
    std::string text = Flag(device.paired, "paired");
    // Left out when unknown, rather than shown as "not bonded".
    if (device.bondedKnown) text += ", " + Flag(device.bonded, "bonded");
    text += ", " + Flag(device.trusted, "trusted") + ", " + Flag(device.blocked, "blocked") + ", " +
            Flag(device.connected, "connected");
    if (!device.reconnectMode.empty()) text += ", reconnect mode " + device.reconnectMode;
    return text;
}

}  // namespace kestrove::bluez
