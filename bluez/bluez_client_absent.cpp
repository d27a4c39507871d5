// SPDX-License-Identifier: MIT
// Where there is no BlueZ (Windows): no client, so nothing is asked and nothing is said.
#include "bluez/bluez_client.h"

namespace kestrove::bluez {

// Never called: no client holds a bus.
void Client::BusUnref::operator()(sd_bus*) const {}
void Client::SlotUnref::operator()(sd_bus_slot*) const {}

std::unique_ptr<Client> Client::Open() { return nullptr; }

Client::~Client() = default;

bool Client::Devices(uint16_t, uint16_t, std::vector<DeviceState>&) { return false; }
bool Client::Read(const std::string&, DeviceState&) { return false; }
bool Client::StartConnect(const std::string&) { return false; }
ConnectAnswer Client::TakeConnectAnswer() { return answer_; }
bool Client::ManagedDevices(std::vector<DeviceState>&, std::vector<std::string>&) { return false; }

}  // namespace kestrove::bluez
