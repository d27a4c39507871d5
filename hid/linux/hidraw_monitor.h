// SPDX-License-Identifier: MIT
// Watches hidraw nodes come and go.
#pragma once

#include <memory>

#include "hid/linux/hidraw_events.h"

namespace kestrove::hidraw {

class HidrawMonitor {
public:
    virtual ~HidrawMonitor() = default;

    // Listens through the udev daemon when one runs; otherwise straight to the kernel's uevents.
    // Null when neither can be set up.
    static std::unique_ptr<HidrawMonitor> Open();

    // Readable while events wait. Non-blocking.
    virtual int Fd() const = 0;
    // The next waiting hidraw event; false when none waits.
    virtual bool Next(HidrawEvent& event) = 0;
};

}  // namespace kestrove::hidraw
