// SPDX-License-Identifier: MIT
#include "cli/runs/bluez_reconnect.h"

#include <vector>

namespace kestrove::cli {

namespace {

std::string AnswerText(const bluez::ConnectAnswer& answer) {
    switch (answer.reply) {
        case bluez::ConnectReply::None: return "no answer";
        case bluez::ConnectReply::Connected: return "connected";
        case bluez::ConnectReply::AlreadyConnected: return "already connected";
        case bluez::ConnectReply::InProgress: return "in progress";
        case bluez::ConnectReply::Failed: return answer.error;
    }
    return "";
}

}  // namespace

BluezReconnect::BluezReconnect(std::unique_ptr<bluez::Client> client, const DeviceCriteria& criteria,
                               const std::string& nodeAddress, const std::string& reported) {
    std::vector<bluez::DeviceState> devices;
    if (!client || !client->Devices(criteria.vendorId, criteria.productId, devices)) return;
    for (const bluez::DeviceState& device : devices) {
        // The node's address when it has one, else the one the device reported.
        if (bluez::SameAddress(device.address, nodeAddress.empty() ? reported : nodeAddress)) {
            device_ = device;
            client_ = std::move(client);
            return;
        }
    }
}

std::string BluezReconnect::Step(uint32_t waitedMs) {
    if (!client_) return std::string();
    // BlueZ gone, or the device removed from it: not asked again.
    if (!client_->Read(device_.objectPath, device_)) {
        client_.reset();
        return std::string();
    }
    if (asked_) {
        client_->TakeConnectAnswer();
        return std::string();
    }
    // A device that must be connected from the host is asked for as soon as its link is down.
    const bool due = waitedMs >= RECONNECT_GRACE_MS || (bluez::HostMustReconnect(device_) && !device_.connected);
    if (!due) return std::string();
    asked_ = true;
    if (!client_->StartConnect(device_.objectPath)) return "BlueZ cannot be asked to connect the device.";
    return "Asking BlueZ to connect the device (" + device_.address + ").";
}

std::optional<BluetoothRecord> BluezReconnect::Record() {
    if (!client_) return std::nullopt;
    client_->Read(device_.objectPath, device_);
    BluetoothRecord record;
    record.state = device_;
    record.connectAsked = asked_;
    if (asked_) record.connectAnswer = AnswerText(client_->TakeConnectAnswer());
    record.remedy = bluez::RemedyFor(device_, false);
    return record;
}

}  // namespace kestrove::cli
