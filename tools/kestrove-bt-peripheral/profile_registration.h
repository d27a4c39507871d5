// SPDX-License-Identifier: MIT
// The device's SDP records, registered with bluetoothd over the system bus (ProfileManager1) as
// server-only profiles: bluetoothd serves the records, the program owns the channels.
#pragma once

#include <memory>
#include <string>

namespace kestrove::btperipheral {

class ProfileRegistration {
public:
    ProfileRegistration();
    ~ProfileRegistration();
    ProfileRegistration(const ProfileRegistration&) = delete;
    ProfileRegistration& operator=(const ProfileRegistration&) = delete;

    // Connects to the system bus. False with error set when there is none.
    bool Open(std::string& error);
    // Registers one profile: its UUID and its record's XML, at an object path of its own (once: a name
    // already registered is left as it is). False with error set when bluetoothd is not there (yet) or
    // refused it.
    bool Register(const std::string& name, const std::string& uuid, const std::string& recordXml, std::string& error);

    // The bus's descriptor, what to poll it for, and the work it has (bluetoothd's calls).
    int Fd() const;
    short Events() const;
    void Process();

private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
};

}  // namespace kestrove::btperipheral
