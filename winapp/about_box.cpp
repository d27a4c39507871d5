// SPDX-License-Identifier: MIT
#include "winapp/about_box.h"

#include "winapp/resource_ids.h"

namespace kestrove::winapp {

namespace {

// Shows a modal box and ends it on IDOK or IDCANCEL, leaving other messages to the system's
// default dialog handling.
INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void ShowAboutBox(HWND owner) {
    // Returns only after AboutProc calls EndDialog; the owner window is disabled until then.
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner, AboutProc, 0);
}

}  // namespace kestrove::winapp
