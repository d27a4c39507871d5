// SPDX-License-Identifier: MIT
#include "winapp/file_dialogs.h"

#include <commdlg.h>

#include <vector>

namespace kestrove::winapp {

namespace {

// Room for a long path; the dialog refuses longer ones.
constexpr size_t FILE_NAME_ROOM = 32768;

// A filter of the dialogs: pairs of a name and its pattern, each ended by a null, the list by another.
constexpr wchar_t HEX_FILTER[] = L"hex file(*.hex)\0*.hex\0All Files(*.*)\0*.*\0";
constexpr wchar_t LOG_FILTER[] = L"log file(*.log)\0*.log\0All Files(*.*)\0*.*\0";

}  // namespace

std::wstring OpenFirmwareDialog(HWND owner, const std::wstring& folder) {
    std::vector<wchar_t> file(FILE_NAME_ROOM, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = HEX_FILTER;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrDefExt = L"hex";
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) return std::wstring();
    return std::wstring(file.data());
}

std::wstring SaveLogDialog(HWND owner) {
    std::vector<wchar_t> file(FILE_NAME_ROOM, L'\0');
    const wchar_t suggested[] = L"kestrove.log";
    std::copy(std::begin(suggested), std::end(suggested), file.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = LOG_FILTER;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = L"Save Log";
    dialog.lpstrDefExt = L"log";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog)) return std::wstring();
    return std::wstring(file.data());
}

}  // namespace kestrove::winapp
