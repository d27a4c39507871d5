// SPDX-License-Identifier: MIT
// The emulated device as an LE HID peripheral (HID over GATT): its own ATT server (HogAttributes on an
// AttServer) on the ATT channel of its controller, and its advertisement through bluetoothd, which
// keeps the adapter, the pairing and the bonds. Its listener is made once bluetoothd has the adapter,
// after bluetoothd's own: the kernel gives a new link's ATT channel to the newest listener.
// A reboot or a power cut takes the advertisement back and drops the link (bluetoothd's Device1 of the
// host under the adapter); on its return it advertises again, and the host's auto-connect brings it back.
#pragma once

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/kestrove-bt-peripheral/att_server.h"
#include "tools/kestrove-bt-peripheral/hidp_device.h"
#include "tools/kestrove-bt-peripheral/hog_attributes.h"
#include "tools/kestrove-bt-peripheral/hog_reports.h"
#include "tools/kestrove-bt-peripheral/l2cap_socket.h"
#include "tools/kestrove-bt-peripheral/le_advertisement.h"

namespace kestrove::btperipheral {

class LePeripheral {
public:
    using Logger = std::function<void(const std::string& line)>;

    LePeripheral(sd_bus* bus, const LeIdentity& identity, const BdAddress& local, HogReports& reports,
                 HidpDevice& device, Logger log);
    LePeripheral(const LePeripheral&) = delete;
    LePeripheral& operator=(const LePeripheral&) = delete;

    // Opens the ATT listener once bluetoothd has the adapter (retried), follows the device: advertises
    // while it runs, drops the link it must drop. Called after the bus's work and on every due time.
    void RunDue(uint64_t nowMs);
    // The listener's and the link's sockets, and what they brought.
    std::vector<pollfd> PollFds() const;
    void HandlePoll(const std::vector<pollfd>& fds, uint64_t nowMs);
    // A notification of the input report with that id; false when nobody listens.
    bool NotifyInput(uint8_t reportId, const std::vector<uint8_t>& value);

private:
    void OpenListener(uint64_t nowMs);
    void Accept(uint64_t nowMs);
    void Receive(uint64_t nowMs);
    void FollowDevice(uint64_t nowMs);
    void CloseLink(uint64_t nowMs);
    void Disconnect(const BdAddress& peer);
    void Log(const std::string& line) const;

    sd_bus* bus_;
    LeIdentity identity_;
    BdAddress local_;
    HidpDevice& device_;
    Logger log_;
    HogAttributes attributes_;
    AttServer server_;
    LeAdvertisement advertisement_;
    Socket listener_;
    Socket link_;
    BdAddress peer_{};
    uint64_t nextTry_ = 0;
    std::string lastError_;
};

}  // namespace kestrove::btperipheral
