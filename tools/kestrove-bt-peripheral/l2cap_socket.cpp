// SPDX-License-Identifier: MIT
#include "tools/kestrove-bt-peripheral/l2cap_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrove::btperipheral {

namespace {

constexpr int AF_BLUETOOTH_FAMILY = 31;
constexpr int BTPROTO_L2CAP_PROTOCOL = 0;
constexpr uint8_t BDADDR_BREDR_TYPE = 0;
constexpr uint8_t BDADDR_LE_PUBLIC_TYPE = 1;
constexpr uint16_t ATT_CID = 4;

// The kernel's struct sockaddr_l2; the address is stored last byte first.
struct SockaddrL2 {
    sa_family_t family;
    uint16_t psm;  // little endian
    uint8_t address[6];
    uint16_t cid;
    uint8_t addressType;
};

SockaddrL2 MakeAddress(const BdAddress& address, uint16_t psm, uint16_t cid = 0,
                       uint8_t addressType = BDADDR_BREDR_TYPE) {
    SockaddrL2 a{};
    a.family = AF_BLUETOOTH_FAMILY;
    a.psm = static_cast<uint16_t>(psm);  // x86 and every target here: little endian
    for (size_t i = 0; i < 6; ++i) a.address[i] = address[5 - i];
    a.cid = cid;
    a.addressType = addressType;
    return a;
}

Socket NewSocket(std::string& error) {
    Socket s(::socket(AF_BLUETOOTH_FAMILY, SOCK_SEQPACKET | SOCK_CLOEXEC, BTPROTO_L2CAP_PROTOCOL));
    if (!s.Valid()) error = std::string("no L2CAP socket: ") + std::strerror(errno);
    return s;
}

Socket Listen(const SockaddrL2& a, const std::string& what, std::string& error) {
    Socket s = NewSocket(error);
    if (!s.Valid()) return s;
    if (::bind(s.Fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(s.Fd(), 2) != 0) {
        error = what + ": " + std::strerror(errno);
        s.Close();
    }
    return s;
}

}  // namespace

std::string AddressText(const BdAddress& a) {
    char text[24];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

void Socket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Socket::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Socket ListenL2cap(const BdAddress& local, uint16_t psm, std::string& error) {
    return Listen(MakeAddress(local, psm), "PSM " + std::to_string(psm) + " on " + AddressText(local), error);
}

Socket ListenAtt(const BdAddress& local, std::string& error) {
    return Listen(MakeAddress(local, 0, ATT_CID, BDADDR_LE_PUBLIC_TYPE), "the ATT channel on " + AddressText(local),
                  error);
}

Socket AcceptL2cap(const Socket& listener, BdAddress& peer) {
    SockaddrL2 a{};
    socklen_t size = sizeof a;
    Socket s(::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&a), &size, SOCK_CLOEXEC));
    if (s.Valid())
        for (size_t i = 0; i < 6; ++i) peer[i] = a.address[5 - i];
    return s;
}

Socket ConnectL2cap(const BdAddress& local, const BdAddress& peer, uint16_t psm, std::string& error) {
    Socket s = NewSocket(error);
    if (!s.Valid()) return s;
    const SockaddrL2 from = MakeAddress(local, 0);
    const SockaddrL2 to = MakeAddress(peer, psm);
    if (::bind(s.Fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(s.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        error = "PSM " + std::to_string(psm) + " of " + AddressText(peer) + ": " + std::strerror(errno);
        s.Close();
    }
    return s;
}

bool ReceiveMessage(const Socket& socket, std::vector<uint8_t>& message) {
    message.resize(1024);
    for (;;) {
        const ssize_t n = ::recv(socket.Fd(), message.data(), message.size(), MSG_DONTWAIT);
        if (n > 0) {
            message.resize(static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        message.clear();
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool SendMessage(const Socket& socket, const std::vector<uint8_t>& message) {
    for (;;) {
        const ssize_t n = ::send(socket.Fd(), message.data(), message.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(message.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace kestrove::btperipheral
