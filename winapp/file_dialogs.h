// SPDX-License-Identifier: MIT
// The common file dialogs of the window: Browse's open dialog and Save Log's save dialog.
#pragma once

#include <windows.h>

#include <string>

namespace kestrove::winapp {

// "hex file(*.hex)" first, "All Files(*.*)", default extension "hex", no read-only box; opens in
// folder when it is given. The chosen file's full path, empty when cancelled.
std::wstring OpenFirmwareDialog(HWND owner, const std::wstring& folder);
// "log file(*.log)", "All Files(*.*)", suggesting kestrove.log. Empty when cancelled.
std::wstring SaveLogDialog(HWND owner);

}  // namespace kestrove::winapp
