// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/le_peripheral.h"

#include <time.h>

#include <cctype>

namespace kestrove::btperipheral {

namespace {

constexpr uint64_t RETRY_MS = 500;

uint64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// bluetoothd's object of the device with that address under the adapter: .../dev_00_AA_01_01_00_01.
std::string DevicePath(const std::string& adapterPath, const BdAddress& address) {
    std::string name = AddressText(address);
    for (char& c : name) c = c == ':' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
    return adapterPath + "/dev_" + name;
}

// Whether bluetoothd has the adapter with its advertising manager, made after its GATT database (and
// the ATT listener that goes with it).
bool AdapterReady(sd_bus* bus, const std::string& adapterPath, std::string& error) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    uint8_t instances = 0;
    const int r = sd_bus_get_property_trivial(bus, "org.bluez", adapterPath.c_str(), "org.bluez.LEAdvertisingManager1",
                                              "ActiveInstances", &e, 'y', &instances);
    if (r < 0) error = std::string("no advertising manager on ") + adapterPath + ": " + (e.message ? e.message : "");
    sd_bus_error_free(&e);
    return r >= 0;
}

}  // namespace

LePeripheral::LePeripheral(sd_bus* bus, const LeIdentity& identity, const BdAddress& local, HogReports& reports,
                           HidpDevice& device, Logger log)
    : bus_(bus),
      identity_(identity),
      local_(local),
      device_(device),
      log_(std::move(log)),
      attributes_(identity, reports, MonotonicMs),
      server_(attributes_.Database()),
      advertisement_(bus, identity.adapterPath, identity.name) {}

void LePeripheral::Log(const std::string& line) const {
    if (log_) log_(line);
}

void LePeripheral::RunDue(uint64_t nowMs) {
    OpenListener(nowMs);
    FollowDevice(nowMs);
}

void LePeripheral::OpenListener(uint64_t nowMs) {
    if (listener_.Valid() || nowMs < nextTry_) return;
    nextTry_ = nowMs + RETRY_MS;
    std::string error;
    if (AdapterReady(bus_, identity_.adapterPath, error)) listener_ = ListenAtt(local_, error);
    if (listener_.Valid()) {
        Log("ATT server listening on " + AddressText(local_));
        nextTry_ = 0;
    } else if (error != lastError_) {
        Log("no ATT listener (yet): " + error);
    }
    lastError_ = error;
}

std::vector<pollfd> LePeripheral::PollFds() const {
    std::vector<pollfd> fds;
    if (listener_.Valid()) fds.push_back({listener_.Fd(), POLLIN, 0});
    if (link_.Valid()) fds.push_back({link_.Fd(), POLLIN, 0});
    return fds;
}

void LePeripheral::HandlePoll(const std::vector<pollfd>& fds, uint64_t nowMs) {
    for (const pollfd& p : fds) {
        if (!p.revents) continue;
        if (p.fd == listener_.Fd())
            Accept(nowMs);
        else if (p.fd == link_.Fd())
            Receive(nowMs);
    }
}

void LePeripheral::Accept(uint64_t nowMs) {
    BdAddress peer{};
    Socket link = AcceptL2cap(listener_, peer);
    if (!link.Valid()) return;
    Log("ATT channel from " + AddressText(peer));
    if (!device_.Running()) {
        Log("a connection while away: dropped");
        Disconnect(peer);
        return;
    }
    if (link_.Valid()) CloseLink(nowMs);
    link_ = std::move(link);
    peer_ = peer;
    server_.StartLink(AddressText(peer));
    device_.LinkUp(nowMs);
}

void LePeripheral::Receive(uint64_t nowMs) {
    std::vector<uint8_t> pdu;
    while (link_.Valid()) {
        if (!ReceiveMessage(link_, pdu)) {
            Log("the host dropped the link");
            CloseLink(nowMs);
            return;
        }
        if (pdu.empty()) return;
        const std::vector<uint8_t> answer = server_.Handle(pdu);
        if (!answer.empty() && !SendMessage(link_, answer)) Log("an ATT answer could not be sent");
    }
}

void LePeripheral::CloseLink(uint64_t nowMs) {
    link_.Close();
    device_.LinkDown(nowMs);
}

void LePeripheral::FollowDevice(uint64_t nowMs) {
    if (device_.LinkMustDrop()) {
        advertisement_.Want(false);
        if (link_.Valid()) Disconnect(peer_);
        CloseLink(nowMs);
    }
    const bool wanted = listener_.Valid() && device_.Running();
    if (wanted && !advertisement_.Advertising() && nowMs >= nextTry_) {
        nextTry_ = nowMs + RETRY_MS;
        advertisement_.Want(true);
    } else if (!wanted) {
        advertisement_.Want(false);
    }
}

void LePeripheral::Disconnect(const BdAddress& peer) {
    const std::string path = DevicePath(identity_.adapterPath, peer);
    Log("drops the link to " + path);
    sd_bus_call_method_async(bus_, nullptr, "org.bluez", path.c_str(), "org.bluez.Device1", "Disconnect", nullptr,
                             nullptr, "");
}

bool LePeripheral::NotifyInput(uint8_t reportId, const std::vector<uint8_t>& value) {
    const uint16_t handle = attributes_.InputHandle(reportId);
    if (!link_.Valid() || handle == 0) return false;
    const std::vector<uint8_t> pdu = server_.Notification(handle, value);
    return !pdu.empty() && SendMessage(link_, pdu);
}

}  // namespace kestrove::btperipheral
