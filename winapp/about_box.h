// SPDX-License-Identifier: MIT
// The About box (CAboutDlg): dialog template 100, shown modally; OK, Esc or its close box end it.
#pragma once

#include <windows.h>

namespace kestrove::winapp {

void ShowAboutBox(HWND owner);

}  // namespace kestrove::winapp
