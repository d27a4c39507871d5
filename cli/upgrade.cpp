// kestrove-cli upgrade FILE.hex: the program's own upgrade, from a script or a production line.
// The same bring-up, Upgrade command and workers as the window, with the log on standard output.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "shell/main_window_ops.h"
#include "commands/window_commands.h"
#include "cli/cli_command.h"
#include "cli/cli_platform.h"
#include "cli/console_window.h"
#include "cli/session.h"
#include "devinfo/device_info.h"
#include "commands/device_change.h"
#include "hid/hid_device.h"
#include "settings/settings.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove::cli {
namespace {

constexpr const char* COMPLETED_LINE = "Update Completed!";

struct Options {
    std::string file, settingsPath;
    bool noWait = false;
};

int RunUpgrade(Options options) {
    const std::string& file = options.file;
    std::string& settingsPath = options.settingsPath;
    const bool noWait = options.noWait;
    if (settingsPath.empty()) settingsPath = Session().DefaultSettingsPath();
    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
    std::string settingsProblem;
    if (!Session().ReadSettings(settingsPath, vendorId, productId, usagePage, usage, settingsProblem)) {
        std::fprintf(stderr, "%s\n%s: %s\n", SETTINGS_FAILURE_MESSAGE, settingsPath.c_str(), settingsProblem.c_str());
        return 2;
    }

    std::string error;
    std::shared_ptr<HidPlatform> platform = Session().Platform(error);
    if (!platform) {
        std::fprintf(stderr, "kestrove-cli upgrade: %s\n", error.c_str());
        return 1;
    }

    // A reader that goes away (a closed pipe) must not end the process in the middle of an upgrade.
    std::signal(SIGPIPE, SIG_IGN);

    ConsoleWindow window(*platform, stdout, ::isatty(STDOUT_FILENO) == 1);
    CHidDevice& device = window.Device();
    device.m_VendorID = vendorId;
    device.m_ProductID = productId;
    device.m_UsagePage = usagePage;
    device.m_Usage = usage;
    window.SetFirmwarePath(Session().FirmwarePath(file));

    // The window's bring-up: connection check (logs the information of each listed device), then
    // the device broadcasts.
    CheckConnection(window, 1);
    window.Run();
    RegisterHidNotification(window);

    // Upgrade pressed, also when the window would keep the button disabled: the worker's first step
    // looks for the device again. The path checks may refuse to start it.
    const bool connectedBefore = window.Connected();
    const int devicesBefore = device.m_nDeviceCount.load();
    const int startedBefore = window.WorkersStarted();
    OnUpgradeCommand(window);
    if (window.WorkersStarted() == startedBefore) {
        window.EndProgressLine();
        std::fprintf(stderr, "kestrove-cli upgrade: the upgrade did not start\n");
        return 1;
    }

    bool completed = false;
    window.Run([&] {
        if (window.WorkerRunning(UpgradeWorker)) return false;
        completed = window.SawLogText(COMPLETED_LINE);
        if (!completed || noWait) return true;
        // Completed: the retry timer and the device's return bring the new version, or the timer
        // gives up after its last run.
        return !window.CurrentVersion().empty();
    });
    window.EndProgressLine();
    completed = window.SawLogText(COMPLETED_LINE);

    if (!completed) {
        if (!connectedBefore || devicesBefore == 0)
            std::fprintf(stderr,
                         "kestrove-cli upgrade: no device matches %s (vendor %04X, product %04X, usage page %04X, "
                         "usage %04X); `kestrove-cli devices` lists the HID interfaces of this machine\n",
                         settingsPath.c_str(), vendorId, productId, usagePage, usage);
        else if (devicesBefore > 1)
            std::fprintf(stderr, "kestrove-cli upgrade: %d matching devices are attached; attach only the one to upgrade\n",
                         devicesBefore);
        else
            std::fprintf(stderr, "kestrove-cli upgrade: the upgrade failed\n");
        return 1;
    }
    if (!noWait && window.CurrentVersion().empty())
        std::printf("-- The device has not reported its new version yet.\n");
    std::fflush(stdout);
    return 0;
}

CliRun Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    AddFileArgument(command, "FILE.hex", options->file, "the firmware file");
    AddSettingsOption(command, options->settingsPath);
    command.add_flag("--no-wait", options->noWait,
                     "end at \"Update Completed!\" without waiting for the device to come back and report its "
                     "new version");
    return [options] { return RunUpgrade(*options); };
}

const bool registered = RegisterCliCommand(
    {"upgrade", "upgrade the attached device as the window does, log on standard output", Define,
     "Upgrades the one attached device that setting.ini names with FILE.hex, printing the activity log as\n"
     "it goes. Exit status: 0 the upgrade completed, 1 it did not, 2 usage error or unreadable settings.",
     true});

}  // namespace
}  // namespace kestrove::cli
