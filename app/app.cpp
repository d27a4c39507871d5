#include "app/app.h"

#include <QApplication>

#include "app/instance_lock.h"
#include "app/main_window.h"
#include "settings/settings.h"

namespace kestrove {

CKestroveApp::CKestroveApp(PlatformFactory makePlatform, std::string settingsPath)
    : makePlatform_(std::move(makePlatform)), settingsPath_(std::move(settingsPath)) {}

int CKestroveApp::Run(int& argc, char** argv) {
    // Before anything else: a second copy of this user's program ends silently.
    if (TakeInstanceLock(InstanceLockPath()) == InstanceLockResult::HeldElsewhere) return 0;

    QApplication application(argc, argv);
    OnApplicationStarted(application);

    const std::unique_ptr<HidPlatform> platform = makePlatform_();
    const std::string settingsPath = settingsPath_.empty() ? GetModuleDirectory() + "setting.ini" : settingsPath_;
    CKestroveDlg window(*platform, settingsPath);
    if (!window.OnInitDialog()) return 0;  // the settings message was shown
    OnWindowReady(window);
    window.exec();
    return 0;
}

}  // namespace kestrove
