// SPDX-License-Identifier: MIT
// The firmware upgrade worker.
#pragma once

namespace kestrove {

class MainWindowOps;

// Thread entry: one whole upgrade, from the device search to the reboot.
void UpgradeWorker(MainWindowOps& window);

}  // namespace kestrove
