// SPDX-License-Identifier: MIT
// The peripheral's two L2CAP channels to its host: listens for the host's connection on the HID control
// and interrupt PSMs of its controller (from its start until its first link, and after that only when it
// is normally connectable), connects to its host itself on every power-up when it is a device that
// reconnects and knows its host, and drops the link when the device goes down.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/kestrove-bt-peripheral/hidp_device.h"
#include "tools/kestrove-bt-peripheral/l2cap_socket.h"

namespace kestrove::btperipheral {

struct PeripheralOptions {
    BdAddress local{};
    BdAddress host{};
    bool haveHost = false;
    bool reconnect = true;     // HIDReconnectInitiate: it connects to its host after a reboot
    bool connectable = false;  // HIDNormallyConnectable: it takes the host's connection after its first link
    unsigned reconnectTries = 30;
    uint32_t retryMs = 1000;
};

class PeripheralLink final : public HidpLink {
public:
    using Logger = std::function<void(const std::string& line)>;

    PeripheralLink(const PeripheralOptions& options, Logger log);
    void SetDevice(HidpDevice* device) { device_ = device; }

    // Opens the listening channels. False with error set (another program has the PSMs there).
    bool Listen(std::string& error);
    bool Send(Channel channel, const std::vector<uint8_t>& message) override;

    // The descriptors to poll; HandlePoll takes them back with their events.
    std::vector<pollfd> PollFds() const;
    void HandlePoll(const std::vector<pollfd>& fds, uint64_t nowMs);
    // Follows the device: drops the link it must drop, listens while it runs, reconnects when due.
    void RunDue(uint64_t nowMs);
    uint64_t NextDue() const { return nextTry_; }

private:
    void Accept(Socket& into, const Socket& listener, uint64_t nowMs);
    void Receive(Channel channel, uint64_t nowMs);
    void CheckLinked(uint64_t nowMs);
    void Drop(uint64_t nowMs);
    void TryReconnect(uint64_t nowMs);
    void Log(const std::string& line) const;

    PeripheralOptions options_;
    Logger log_;
    HidpDevice* device_ = nullptr;
    Socket controlListener_, interruptListener_;
    Socket control_, interrupt_;
    bool wasRunning_ = false;
    bool everLinked_ = false;
    uint64_t nextTry_ = NEVER;
    unsigned triesLeft_ = 0;
};

}  // namespace kestrove::btperipheral
