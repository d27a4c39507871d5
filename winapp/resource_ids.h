// SPDX-License-Identifier: MIT
// Numbers of the window's resources and controls, shared by the resource script (kestrove.rc) and the
// code; plain #defines, the only kind the resource compiler reads.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_KESTROVE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_CONNECTED 133
#define IDB_DISCONNECTED 134

#define IDC_UPGRADE 1000
#define IDC_FIRMWARE_PATH 1001
#define IDC_BROWSE 1002
#define IDC_LOG 1003
#define IDC_PROGRESS 1005
#define IDC_CONNECTION_TEXT 1006
#define IDC_STATUS 1007
#define IDC_CONNECTION_PICTURE 1008
#define IDC_TEST 1009
#define IDC_CURRENT_VERSION 1010
#define IDC_FORMER_VERSION 1011

// The About item of the system menu.
#define IDM_ABOUTBOX 0x0010
// The log list's context menu.
#define IDM_SAVE_LOG 0x0020

// The main window's own window class, so a second copy can find the first.
#define KESTROVE_WINDOW_CLASS "KestroveWindow"
