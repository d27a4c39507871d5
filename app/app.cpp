// SPDX-License-Identifier: MIT
#include "app/app.h"

#include <QApplication>

#include <cstdio>

#include "app/main_window.h"
#include "os/instance_lock.h"
#include "settings/settings.h"

namespace kestrove {

CKestroveApp::CKestroveApp(PlatformFactory makePlatform, std::string settingsPath)
    : makePlatform_(std::move(makePlatform)), settingsPath_(std::move(settingsPath)) {}

int CKestroveApp::Run(int& argc, char** argv) {
    // Before anything else: a second copy of this user's program ends silently. Without a safe place
    // for the lock the program runs as the first copy, and says so.
    std::string lockProblem;
    const InstanceLockResult lock = TakeUserInstanceLock(lockProblem);
    if (lock == InstanceLockResult::HeldElsewhere) return 0;
    if (lock == InstanceLockResult::Unavailable)
        std::fprintf(stderr, "kestrove: no safe place for the single-instance lock (%s); running without it\n",
                     lockProblem.c_str());

    QApplication application(argc, argv);
    OnApplicationStarted(application);

    const std::unique_ptr<HidPlatform> platform = makePlatform_();
    const std::string settingsPath = settingsPath_.empty() ? DefaultSettingsPath() : settingsPath_;
    CKestroveDlg window(*platform, settingsPath);
    if (!window.OnInitDialog()) return 0;  // the settings message was shown
    OnWindowReady(window);
    window.exec();
    return 0;
}

}  // namespace kestrove
