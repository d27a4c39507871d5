// SPDX-License-Identifier: MIT
#include "handlers/window_commands.h"

#include "devinfo/device_info.h"
#include "hid/hid_device.h"
#include "image/hex_load_result.h"
#include "os/file_in_use.h"
#include "shell/activity_log.h"
#include "shell/main_window_ops.h"
#include "shell/process_state.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove {

// Carries out the main window's commands and messages through MainWindowOps. A connection message
// updates the indicator, log and version texts and, on arrival, starts the device query; the
// upgrade command checks the path and the file before it starts a worker. Both also set the
// Upgrade button, which is on after a connection message only when exactly one device is counted.
// The path checks build on one another, so the log and other callers get the same reason for a
// refusal.
const char* const WINDOW_TITLE = "Kestrove 2.00 beta 3 (For Velmaro研发内部测试用)";
const char* const ABOUT_MENU_TEXT = "&About Kestrove...";

void OnHidConnection(MainWindowOps& window, uint32_t wParam) {
    CHidDevice& device = window.Device();
    if (wParam == 1) {
        window.ShowConnectionIndicator(true, "Connected!");
        window.SetStatusText("Status");
        window.SetProgressPos(0);
        AppendLog(window, "Device connected!", 1);
        LogWhenDeviceInUse(window);
        window.StartWorker(DeviceInfoWorker);
    } else {
        // Removal posts one message per emptied slot, so one may arrive while another collection
        // or device is still connected; then only the log line and the button change.
        if (device.m_bConnected.load() == 0) {
            window.ShowConnectionIndicator(false, "No connection!");
            // After a completed upgrade the version texts stay on show although the device has
            // gone.
            if (window.State().UpgradeJustCompleted.load() == 0) {
                window.SetVersionTexts("", "");
                window.State().SetVersionsShownFor("");
            }
            window.KillTimer(RETRY_TIMER_ID);
        }
        AppendLog(window, "Device disconnected!", 1);
    }
    window.EnableUpgrade(device.m_nDeviceCount.load() == 1);
}

const char* const CLOSE_REFUSED_DURING_UPGRADE = "The upgrade is running: the window can close once it has finished.";

const char* const DEVICE_IN_USE_LINE = "The device is in use by another Kestrove program!";

void LogWhenDeviceInUse(MainWindowOps& window) {
    if (window.Device().Platform().LastOpenError() == EBUSY) AppendLog(window, DEVICE_IN_USE_LINE, 1);
}

void OnWorkerNotStarted(MainWindowOps& window, WorkerEntry entry, const std::error_code& reason) {
    const bool upgrade = entry == UpgradeWorker;
    AppendLog(
        window,
        std::string(upgrade ? "Unable to start the upgrade: " : "Unable to query the device: ") + reason.message(), 1);
    // OnUpgradeCommand switched the button off before asking for the worker, and no worker will
    // run to switch it back on. Without a connected device it stays off.
    if (upgrade && window.Device().m_bConnected.load() != 0) window.EnableUpgrade(true);
}

size_t PathLengthInCharacters(const std::string& path) {
    size_t count = 0;
    for (unsigned char c : path)
        if ((c & 0xC0) != 0x80) ++count;  // UTF-8: count every byte that starts a character
    return count;
}

void OnUpgradeCommand(MainWindowOps& window, WorkerEntry worker) {
    const std::string path = window.GetFirmwarePath();
    if (PathLengthInCharacters(path) < 3) {
        AppendLog(window, "Please select a hex file first!\n", 1);
        return;
    }
    // A file already read for the runs is not opened again.
    const std::shared_ptr<const FirmwareFileContents> contents = window.FirmwareContents();
    std::string problem;
    // Contents already read decide by their own readable flag, and their stored problem is logged
    // below; problem is filled only when the test open runs.
    if (contents ? !contents->readable : !CanOpenFirmwareFile(path, &problem)) {
        AppendLog(window, "Unable to open hex file!\n", 1);
        AppendLog(window, FirmwareOpenProblemLine(path, contents ? contents->problem : problem), 1);
        return;
    }
    // Disabled before the worker starts, so a worker that ends at once leaves the button enabled.
    window.EnableUpgrade(false);
    window.StartWorker(worker);
}

std::string FirmwarePathProblem(const std::string& path) {
    if (path.empty()) return "no path";
    // 259 characters pass, 260 are refused.
    if (PathLengthInCharacters(path) < FIRMWARE_PATH_LIMIT) return std::string();
    return "a path of " + std::to_string(FIRMWARE_PATH_LIMIT) +
           " characters or more: move or copy the file into a folder with a shorter path";
}

// problem is written only on refusal; an accepted path leaves the caller's text as it was.
bool FirmwarePathAccepted(const std::string& path, std::string* problem) {
    const std::string why = FirmwarePathProblem(path);
    if (why.empty()) return true;
    if (problem) *problem = why;
    return false;
}

bool CanOpenFirmwareFile(const std::string& path, std::string* problem) {
    // The path is judged first, so a refused one is never opened and problem keeps the path's
    // reason.
    return FirmwarePathAccepted(path, problem) && OpensAsRegularFileNotInUse(path, problem);
}

std::string FirmwareOpenProblemLine(const std::string& path, const std::string& problem) {
    // Filling in a load result as a file failure gives the line the same wording as a failed load.
    HexLoadResult result;
    result.failure = HexLoadResult::Failure::File;
    result.fileProblem = problem;
    return path + ": " + DescribeHexLoadResult(result);
}

}  // namespace kestrove
