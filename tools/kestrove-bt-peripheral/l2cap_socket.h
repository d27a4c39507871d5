// SPDX-License-Identifier: MIT
// L2CAP sockets of the kernel's Bluetooth stack (sequential packets, one HID message each), bound to one
// controller's address. The kernel's own structures are spelled out here: no Bluetooth headers needed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrove::btperipheral {

using BdAddress = std::array<uint8_t, 6>;  // as written: "00:AA:01:01:00:01" is {0x00, 0xAA, ...}

// "00:aa:01:01:00:01"
std::string AddressText(const BdAddress& address);

// One socket descriptor, closed with the object.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }

    int Fd() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Close();
    int Release();

private:
    int fd_ = -1;
};

// A listening socket on the controller's address and that PSM; invalid with error set on failure.
Socket ListenL2cap(const BdAddress& local, uint16_t psm, std::string& error);
// The listening socket of the ATT channel (LE, fixed channel 4) on the controller's public address: an
// LE link's ATT channel goes to the listener made last, so one made after bluetoothd's takes it.
Socket ListenAtt(const BdAddress& local, std::string& error);
// The next connection waiting on a listening socket, and the peer's address; invalid when none.
Socket AcceptL2cap(const Socket& listener, BdAddress& peer);
// A connection from the controller's address to the peer's PSM (waits for the page and the channel).
Socket ConnectL2cap(const BdAddress& local, const BdAddress& peer, uint16_t psm, std::string& error);

// One message: false when the link is gone. An empty message on EAGAIN.
bool ReceiveMessage(const Socket& socket, std::vector<uint8_t>& message);
bool SendMessage(const Socket& socket, const std::vector<uint8_t>& message);

}  // namespace kestrove::btperipheral
