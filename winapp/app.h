// SPDX-License-Identifier: MIT
// The application (CKestroveApp on Windows): the single-instance lock (os/instance_lock.h), then the main
// window until it is closed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hid/hid_platform.h"

namespace kestrove::winapp {

class CKestroveDlg;

class CKestroveApp {
public:
    using PlatformFactory = std::function<std::unique_ptr<HidPlatform>()>;

    // settingsPath empty: setting.ini in the program's own folder.
    explicit CKestroveApp(PlatformFactory makePlatform, std::string settingsPath = std::string());
    virtual ~CKestroveApp() = default;

    // The whole run; the process's exit status (0: a second copy brings the first one forward and ends,
    // a settings failure ends after its message, as a closed window does; 1: no window could be made).
    int Run();
    // A firmware file named on the command line (empty: none): the window's file field takes it, as it takes
    // a dropped file.
    void ChooseFirmwareFile(std::wstring path) { firmwareFile_ = std::move(path); }

protected:
    // The window to run; the demo's shows its lines on the terminal too.
    virtual std::unique_ptr<CKestroveDlg> MakeWindow(HidPlatform& platform, const std::string& settingsPath);
    // Called when the brought-up window is about to run; runs it.
    virtual void RunWindow(CKestroveDlg& window);

private:
    PlatformFactory makePlatform_;
    std::string settingsPath_;
    std::wstring firmwareFile_;
};

// Shows the first copy's window (found by its class, restored when minimised) in front. False when there is none.
bool BringFirstInstanceToFront();
// Hands a firmware file named to a second copy to the first copy's window, whose field takes it as a dropped
// file. True when the window took it.
bool HandFirmwareFileToFirstInstance(const std::wstring& path);

// Where a program started from a console writes: that console, when its output goes nowhere else.
void UseParentConsole();

}  // namespace kestrove::winapp
