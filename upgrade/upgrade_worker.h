// SPDX-License-Identifier: MIT
// The firmware upgrade worker.
#pragma once

namespace kestrove {

class MainWindowOps;

// Thread entry: one whole upgrade, from the device search to the reboot.
void UpgradeWorker(MainWindowOps& window);

// The start of the line an upgrade or a check logs when the image holds bytes other than the fill byte past
// the end of what is transferred (the room check lets them in; they are never written): "Not written: 37
// bytes of the image, from 0x7F00 to 0x7FFF, lie past the end of the transfer".
constexpr const char* BYTES_LEFT_OUT_LINE = "Not written: ";

}  // namespace kestrove
