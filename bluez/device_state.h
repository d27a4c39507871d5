// SPDX-License-Identifier: MIT
// One Bluetooth device as BlueZ knows it, and what a user can do when it does not come back.
#pragma once

#include <cstdint>
#include <string>

namespace kestrove::bluez {

struct DeviceState {
    std::string objectPath;  // /org/bluez/hci0/dev_00_1A_7D_DA_71_13
    std::string address;     // "00:1A:7D:DA:71:13"
    std::string name;        // as the device tells it: not safe for a terminal as it is
    bool paired = false;
    bool bondedKnown = false;  // BlueZ before 5.67 has no Bonded property
    bool bonded = false;
    bool trusted = false;
    bool blocked = false;
    bool connected = false;
    std::string reconnectMode;  // org.bluez.Input1's ReconnectMode; empty when the device has no such interface
};

// Whether a Modalias ("usb:v0A5Cp4502d0001", "bluetooth:v000Fp1200d1436") names these ids.
bool ModaliasMatches(const std::string& modalias, uint16_t vendorId, uint16_t productId);

// The same address, each in BlueZ's form ("00:1A:7D:DA:71:13") or as the twelve hex digits a device
// reports, letter case aside.
bool SameAddress(const std::string& one, const std::string& other);

// Whether the device must be connected from the host after its link drops: it does not reconnect by itself.
bool HostMustReconnect(const DeviceState& device);

// The first thing that keeps the device from coming back, in the order a user has to deal with them.
enum class Remedy {
    None,     // nothing BlueZ shows stands in the way
    Unblock,  // BlueZ refuses a blocked device
    Pair,     // not paired, or paired without a bond: refused where only bonded devices may connect
    Trust,    // without a pairing agent an untrusted device's own reconnection is refused
    Connect,  // not connected, or connected without its HID node
};

// usableNode: the device has a HID node the program can use.
Remedy RemedyFor(const DeviceState& device, bool usableNode);
// "unblock", "pair", "trust", "connect"; "" for None.
const char* RemedyName(Remedy remedy);
// What is wrong and the command that mends it, in one line; "" for None.
std::string RemedyText(Remedy remedy, const DeviceState& device);
// "paired, bonded, not trusted, not blocked, not connected, reconnect mode any"
std::string StateText(const DeviceState& device);

}  // namespace kestrove::bluez
