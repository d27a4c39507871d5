// SPDX-License-Identifier: MIT
// The firmware file of `upgrade` and `check`, read once before any device is touched: its digest is
// computed over these bytes, and every device run loads them, never the file again.
#pragma once

#include <memory>
#include <string>

#include "shell/main_window_ops.h"

namespace kestrove::cli {

// Readable when the Upgrade command could open the file (a regular file of a path under the length limit,
// not being written by another program) and it was read whole; otherwise problem says why.
std::shared_ptr<const FirmwareFileContents> ReadFirmwareFile(const std::string& path);

}  // namespace kestrove::cli
