// SPDX-License-Identifier: MIT
#include "winapp/app.h"

#include <windows.h>

#include <cstdio>

#include "os/instance_lock.h"
#include "settings/settings.h"
#include "winapp/main_dialog.h"
#include "winapp/resource_ids.h"

namespace kestrove::winapp {

CKestroveApp::CKestroveApp(PlatformFactory makePlatform, std::string settingsPath)
    : makePlatform_(std::move(makePlatform)), settingsPath_(std::move(settingsPath)) {}

std::unique_ptr<CKestroveDlg> CKestroveApp::MakeWindow(HidPlatform& platform, const std::string& settingsPath) {
    return std::make_unique<CKestroveDlg>(platform, settingsPath);
}

void CKestroveApp::RunWindow(CKestroveDlg& window) { window.Run(); }

int CKestroveApp::Run() {
    // Before anything else: a second copy of this user's program shows the first one and ends.
    // Without the lock the program runs as the first copy, and says so.
    std::string lockProblem;
    const InstanceLockResult lock = TakeUserInstanceLock(lockProblem);
    if (lock == InstanceLockResult::HeldElsewhere) {
        BringFirstInstanceToFront();
        if (!firmwareFile_.empty()) HandFirmwareFileToFirstInstance(firmwareFile_);
        return 0;
    }
    if (lock == InstanceLockResult::Unavailable)
        std::fprintf(stderr, "kestrove: no single-instance lock (%s); running without it\n", lockProblem.c_str());

    // The system may start the program again after ending it for an update (restart support only).
    RegisterApplicationRestart(nullptr, 0);

    const std::unique_ptr<HidPlatform> platform = makePlatform_();
    const std::string settingsPath = settingsPath_.empty() ? DefaultSettingsPath() : settingsPath_;
    const std::unique_ptr<CKestroveDlg> window = MakeWindow(*platform, settingsPath);
    if (!window->Create()) {
        std::fprintf(stderr, "kestrove: the window could not be made (error %lu)\n", GetLastError());
        return 1;
    }
    if (!window->OnInitDialog()) return 0;  // the settings message was shown
    if (!firmwareFile_.empty()) window->ChooseFirmwareFile(firmwareFile_);
    RunWindow(*window);
    return 0;
}

bool BringFirstInstanceToFront() {
    HWND window = FindWindowW(TEXT(KESTROVE_WINDOW_CLASS), nullptr);
    if (!window) return false;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return true;
}

bool HandFirmwareFileToFirstInstance(const std::wstring& path) {
    HWND window = FindWindowW(TEXT(KESTROVE_WINDOW_CLASS), nullptr);
    if (!window) return false;
    COPYDATASTRUCT data{};
    data.dwData = FIRMWARE_FILE_COPY_DATA;
    data.cbData = static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(path.c_str());
    DWORD_PTR taken = FALSE;
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                               &taken) != 0 &&
           taken == TRUE;
}

void UseParentConsole() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) return;  // a pipe or a file already
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* reopened = nullptr;
    reopened = std::freopen("CONOUT$", "w", stdout);
    reopened = std::freopen("CONOUT$", "w", stderr);
    (void)reopened;
}

}  // namespace kestrove::winapp
