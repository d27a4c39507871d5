// SPDX-License-Identifier: MIT
// The application object: the single-instance lock, then the main window until it is closed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hid/hid_platform.h"

class QApplication;

namespace kestrove {

class CKestroveDlg;

class CKestroveApp {
public:
    using PlatformFactory = std::function<std::unique_ptr<HidPlatform>()>;

    // settingsPath empty: setting.ini in the program's own folder.
    explicit CKestroveApp(PlatformFactory makePlatform, std::string settingsPath = std::string());
    virtual ~CKestroveApp() = default;

    // The whole run; the process's exit status (always 0: a second instance and a settings failure
    // end silently or after their message, as a closed window does).
    int Run(int& argc, char** argv);

protected:
    // Called once the Qt application exists, before the window is built.
    virtual void OnApplicationStarted(QApplication&) {}
    // Called when the brought-up window is about to run.
    virtual void OnWindowReady(CKestroveDlg&) {}

private:
    PlatformFactory makePlatform_;
    std::string settingsPath_;
};

}  // namespace kestrove
