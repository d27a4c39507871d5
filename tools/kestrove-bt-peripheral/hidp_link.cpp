// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/hidp_link.h"

#include "tools/kestrove-bt-peripheral/sdp_record.h"

namespace kestrove::btperipheral {

PeripheralLink::PeripheralLink(const PeripheralOptions& options, Logger log)
    : options_(options), log_(std::move(log)) {}

void PeripheralLink::Log(const std::string& line) const {
    if (log_) log_(line);
}

bool PeripheralLink::Listen(std::string& error) {
    controlListener_ = ListenL2cap(options_.local, HID_CONTROL_PSM, error);
    if (!controlListener_.Valid()) return false;
    interruptListener_ = ListenL2cap(options_.local, HID_INTERRUPT_PSM, error);
    return interruptListener_.Valid();
}

bool PeripheralLink::Send(Channel channel, const std::vector<uint8_t>& message) {
    const Socket& socket = channel == Channel::Control ? control_ : interrupt_;
    return socket.Valid() && SendMessage(socket, message);
}

std::vector<pollfd> PeripheralLink::PollFds() const {
    // Fixed places: control listener, interrupt listener, control, interrupt (-1 when closed).
    return {{controlListener_.Fd(), POLLIN, 0},
            {interruptListener_.Fd(), POLLIN, 0},
            {control_.Fd(), POLLIN, 0},
            {interrupt_.Fd(), POLLIN, 0}};
}

void PeripheralLink::HandlePoll(const std::vector<pollfd>& fds, uint64_t nowMs) {
    if (fds[0].revents & POLLIN) Accept(control_, controlListener_, nowMs);
    if (fds[1].revents & POLLIN) Accept(interrupt_, interruptListener_, nowMs);
    if (fds[2].fd >= 0 && fds[2].fd == control_.Fd() && fds[2].revents) Receive(Channel::Control, nowMs);
    if (fds[3].fd >= 0 && fds[3].fd == interrupt_.Fd() && fds[3].revents) Receive(Channel::Interrupt, nowMs);
}

void PeripheralLink::Accept(Socket& into, const Socket& listener, uint64_t nowMs) {
    BdAddress peer{};
    Socket s = AcceptL2cap(listener, peer);
    if (!s.Valid()) return;
    if (into.Valid() || !device_->Running()) return;  // one link at a time, and none while down
    into = std::move(s);
    if (&into == &control_) {
        options_.host = peer;
        options_.haveHost = true;
        Log("the host " + AddressText(peer) + " connects");
    }
    CheckLinked(nowMs);
}

void PeripheralLink::CheckLinked(uint64_t nowMs) {
    if (control_.Valid() && interrupt_.Valid() && !device_->Linked()) {
        nextTry_ = NEVER;
        everLinked_ = true;
        device_->LinkUp(nowMs);
    }
}

void PeripheralLink::Receive(Channel channel, uint64_t nowMs) {
    const Socket& socket = channel == Channel::Control ? control_ : interrupt_;
    std::vector<uint8_t> message;
    for (;;) {
        if (!ReceiveMessage(socket, message)) {
            Log(channel == Channel::Control ? "the host closed the control channel"
                                            : "the host closed the interrupt channel");
            Drop(nowMs);
            return;
        }
        if (message.empty()) return;
        device_->HandleMessage(channel, message.data(), message.size(), nowMs);
        if (device_->LinkMustDrop()) return;
    }
}

void PeripheralLink::Drop(uint64_t nowMs) {
    interrupt_.Close();  // the interrupt channel goes first
    control_.Close();
    device_->LinkDown(nowMs);
}

void PeripheralLink::RunDue(uint64_t nowMs) {
    if (device_->LinkMustDrop()) Drop(nowMs);
    const bool running = device_->Running();
    if (running && !wasRunning_) {
        std::string error;
        const bool takesHost = options_.connectable || !everLinked_;
        if (takesHost && !controlListener_.Valid() && !Listen(error)) Log("cannot listen: " + error);
        if (options_.reconnect && options_.haveHost && !device_->Unplugged()) {
            triesLeft_ = options_.reconnectTries;
            nextTry_ = nowMs;
        }
    } else if (!running && wasRunning_) {
        if (control_.Valid() || interrupt_.Valid()) Drop(nowMs);
        controlListener_.Close();  // a device that is down is not there to connect to
        interruptListener_.Close();
        nextTry_ = NEVER;
    }
    wasRunning_ = running;
    if (running && nextTry_ != NEVER && nowMs >= nextTry_) TryReconnect(nowMs);
}

void PeripheralLink::TryReconnect(uint64_t nowMs) {
    if (device_->Linked()) {
        nextTry_ = NEVER;
        return;
    }
    std::string error;
    Socket control = ConnectL2cap(options_.local, options_.host, HID_CONTROL_PSM, error);
    Socket interrupt;
    if (control.Valid()) interrupt = ConnectL2cap(options_.local, options_.host, HID_INTERRUPT_PSM, error);
    if (control.Valid() && interrupt.Valid()) {
        Log("reconnected to " + AddressText(options_.host));
        control_ = std::move(control);
        interrupt_ = std::move(interrupt);
        CheckLinked(nowMs);
        return;
    }
    Log("reconnection failed: " + error);
    nextTry_ = --triesLeft_ > 0 ? nowMs + options_.retryMs : NEVER;
}

}  // namespace kestrove::btperipheral
