// SPDX-License-Identifier: MIT
// How an emulated device's firmware plugs into the emulated HID platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrove {

// Given to a responder with every output report: its way of talking back and of going away.
class ReportChannel {
public:
    virtual ~ReportChannel() = default;
    // Queues one input report (report id in byte 0) for the reads of the collection that got the request.
    virtual void SendInputReport(const uint8_t* data, size_t length) = 0;
    // The device leaves once its queued answers have been read, and comes back (a new arrival, then
    // Responder::OnPowerUp) after awayMs of the platform's clock.
    virtual void Reboot(uint32_t awayMs) = 0;
    // The power goes at once: the device is gone and stays gone until the test attaches it again.
    virtual void PowerCut() = 0;
};

class Responder {
public:
    virtual ~Responder() = default;
    // One output report as written by the host (report id in byte 0).
    virtual void OnOutputReport(const uint8_t* data, size_t length, ReportChannel& channel) = 0;
    // The device was attached or came back from a reboot.
    virtual void OnPowerUp() {}
};

}  // namespace kestrove
