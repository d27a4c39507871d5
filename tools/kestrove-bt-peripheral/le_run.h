// SPDX-License-Identifier: MIT
// The program's LE mode: the device behind its own ATT server until SIGINT or SIGTERM.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "emulator/device_firmware.h"
#include "tools/kestrove-bt-peripheral/hidp_device.h"
#include "tools/kestrove-bt-peripheral/le_peripheral.h"

namespace kestrove::btperipheral {

// The exit status: 0 on a signal, 1 when the bus or the poll failed.
int RunLePeripheral(const LeIdentity& identity, const BdAddress& local, std::shared_ptr<DeviceFirmware> firmware,
                    const HidpOptions& options, bool resetDropsLink, int signalFd,
                    const std::function<void(const std::string&)>& print);

}  // namespace kestrove::btperipheral
