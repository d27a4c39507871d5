// SPDX-License-Identifier: MIT
// Texts between the program (UTF-8) and the window's controls and resources (UTF-16).
#pragma once

#include <windows.h>

#include <string>

namespace kestrove::winapp {

// For showing: bytes that are not UTF-8 (a device's name may hold any) become U+FFFD.
std::wstring Utf16Text(const std::string& text);
// A control's text, UTF-8.
std::string ControlText(HWND control);
// A log line as the list shows it: line feeds and carriage returns as blanks.
std::string ListLineText(const std::string& line);
// A string resource of the program; empty when it has none.
std::wstring LoadResourceText(UINT id);
// The program file's name without its extension.
std::wstring ApplicationName();
// A path whose file name ends in ".hex" (any case).
bool IsFirmwareFileName(const std::wstring& path);

}  // namespace kestrove::winapp
