// SPDX-License-Identifier: MIT
// kestrove-demo on Windows: the Kestrove window (winapp/) on an emulated device, for people who have no
// device at hand. The device matches the shipped setting.ini and runs an older firmware; a HEX file of a
// newer one is written beside the program. Every activity log line is also printed on standard output.
//
//   kestrove-demo                  the window: Browse to the sample file, then press Upgrade
//   kestrove-demo --headless       fills in the sample and presses Upgrade itself, ends once the new and
//                                  former versions are shown (exit 0 = upgraded)
//   --latency-ms N                 time the device takes to answer a report (default 7); 0 runs the
//                                  device on a virtual clock, so nothing waits in real time
//   --timeout-s N                  --headless gives up after N seconds (default 300)
//   --stay-s N                     --headless keeps the finished window open N seconds (for a screenshot)
#include <windows.h>
// windows.h's macro would take the place of the emulated device's member of that name.
#undef FillMemory

#include <cstdio>
#include <optional>
#include <string>

#include "demo/demo_options.h"
#include "demo/demo_rig.h"
#include "io/terminal_text.h"
#include "os/windows/utf16.h"
#include "settings/settings.h"
#include "winapp/main_dialog.h"
#include "winapp/resource_ids.h"
#include "winapp/window_text.h"

namespace {

using namespace kestrove;

// The retry timer's period while the device runs on the virtual clock.
constexpr unsigned VIRTUAL_CLOCK_TIMER_MS = 20;
// The demo's own timer: the headless run's time limit, and the finished window's stay.
constexpr UINT_PTR DEMO_TIMER_ID = 2;

using demo::DemoArguments;

// One write per line, so lines printed from several threads never mix.
void PrintLine(const std::string& line) {
    const bool ended = !line.empty() && line.back() == '\n';
    const std::string text = TerminalSafe(ended ? line.substr(0, line.size() - 1) : line) + '\n';
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The program's window, with each log line also printed once the window has it. On the virtual clock
// its retry timer runs without the real 3 s pause, since the emulated device's reboot takes no real
// time either.
class CDemoDlg : public winapp::CKestroveDlg {
public:
    CDemoDlg(HidPlatform& platform, std::string settingsPath, bool virtualClock)
        : CKestroveDlg(platform, std::move(settingsPath)), virtualClock_(virtualClock) {}

    void AddLogLine(const std::string& line) override {
        CKestroveDlg::AddLogLine(line);  // returns once the window has added it
        PrintLine(line);
    }

    void SetTimer(unsigned id, unsigned periodMs) override {
        CKestroveDlg::SetTimer(id, virtualClock_ ? VIRTUAL_CLOCK_TIMER_MS : periodMs);
    }

private:
    const bool virtualClock_;
};

bool Completed(const CDemoDlg& window) {
    for (const std::string& line : window.LogLines())
        if (line.size() >= 17 && line.compare(line.size() - 17, 17, "Update Completed!") == 0) return true;
    return false;
}

bool timedOut = false;
bool stayed = false;

// Timer procedures: the system calls them by its own convention (stdcall on 32-bit Windows).
void CALLBACK OnTimeout(HWND, UINT, UINT_PTR, DWORD) { timedOut = true; }
void CALLBACK OnStayed(HWND, UINT, UINT_PTR, DWORD) { stayed = true; }

// Presses the buttons for a person: waits for the start-up query, fills in the sample, presses Upgrade,
// and ends once both versions are shown. The exit status.
int RunHeadless(CDemoDlg& window, const std::string& samplePath, const DemoArguments& args) {
    ::SetTimer(window.Handle(), DEMO_TIMER_ID, static_cast<UINT>(args.timeoutS) * 1000, OnTimeout);
    auto text = [&](int id) { return winapp::ControlText(window.Control(id)); };
    const bool ready = window.RunUntil(
        [&] { return timedOut || (window.RunningWorkers() == 0 && IsWindowEnabled(window.Control(IDC_UPGRADE))); });
    if (!ready || timedOut) {
        std::fprintf(stderr, "kestrove-demo: the emulated device was not found\n");
        return 1;
    }
    std::printf("-- Upgrading the emulated device with %s\n", samplePath.c_str());
    std::fflush(stdout);
    // Filled in as a chosen file is: the field shows the path's end, the file's name.
    const HWND field = window.Control(IDC_FIRMWARE_PATH);
    const std::wstring path = Utf16(samplePath);
    SetWindowTextW(field, path.c_str());
    SendMessageW(field, EM_SETSEL, path.size(), static_cast<LPARAM>(path.size()));
    SendMessageW(field, EM_SCROLLCARET, 0, 0);
    SendMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(IDC_UPGRADE, BN_CLICKED), 0);
    window.RunUntil([&] { return timedOut || window.RunningWorkers() == 0; });
    if (!Completed(window)) {
        std::fprintf(stderr, "kestrove-demo: the upgrade did not complete\n");
        return 1;
    }
    // The retry timer or the device's return brings the versions; the information block follows.
    window.RunUntil([&] {
        return timedOut || (!text(IDC_CURRENT_VERSION).empty() && !text(IDC_FORMER_VERSION).empty() &&
                            window.RunningWorkers() == 0);
    });
    if (timedOut) {
        std::fprintf(stderr, "kestrove-demo: no result after %d s\n", args.timeoutS);
        return 1;
    }
    std::printf("-- Current Ver: %s   Former Ver: %s\n", text(IDC_CURRENT_VERSION).c_str(),
                text(IDC_FORMER_VERSION).c_str());
    std::fflush(stdout);
    if (args.stayS > 0) {
        ::SetTimer(window.Handle(), DEMO_TIMER_ID, static_cast<UINT>(args.stayS) * 1000, OnStayed);
        window.RunUntil([&] { return stayed; });
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    DemoArguments args;
    if (const std::optional<int> status = demo::TakeDemoArguments(argc, argv, demo::DemoWindow::Win32, args))
        return *status;
    SetConsoleOutputCP(CP_UTF8);

    const std::string programDir = GetModuleDirectory();
    const std::string settingsPath = SettingsPathIn(programDir);
    if (args.headless) {
        // Nobody could answer the settings message box: say it here instead.
        uint16_t vendorId, productId, usagePage, usage;
        if (!ReadSettings(settingsPath, vendorId, productId, usagePage, usage)) {
            std::fprintf(stderr, "kestrove-demo: cannot read %s\n", settingsPath.c_str());
            return 1;
        }
    }
    demo::DemoOptions options;
    options.clock = args.latencyMs == 0 ? EmulatedClock::Virtual : EmulatedClock::RealTime;
    options.latencyMs = args.latencyMs;
    const std::shared_ptr<EmulatedRig> rig = demo::MakeDemoRig(options);

    const std::string samplePath = demo::WriteSampleFile(*rig, programDir);
    if (samplePath.empty()) {
        std::fprintf(stderr, "kestrove-demo: cannot write the sample firmware file\n");
        return 1;
    }
    // Browse opens in the current folder: make it the sample's.
    const std::wstring sample = Utf16(samplePath);
    SetCurrentDirectoryW(sample.substr(0, sample.find_last_of(L"\\/")).c_str());

    std::printf(
        "Kestrove demo: an emulated device (vendor %04X, product %04X) runs firmware %03X.\n"
        "The sample file %s holds firmware %03X.\n",
        demo::DEMO_VENDOR_ID, demo::DEMO_PRODUCT_ID, demo::DEMO_RUNNING_VERSION, samplePath.c_str(),
        demo::DEMO_SAMPLE_VERSION);
    if (!args.headless) std::printf("In the window: Browse... to the sample, then press Upgrade.\n");
    std::fflush(stdout);

    CDemoDlg window(rig->platform, settingsPath, options.clock == EmulatedClock::Virtual);
    if (!window.Create()) {
        std::fprintf(stderr, "kestrove-demo: the window could not be made (error %lu)\n", GetLastError());
        return 1;
    }
    if (!window.OnInitDialog()) return 0;  // the settings message was shown
    if (!args.headless) {
        window.Run();
        return 0;
    }
    ShowWindow(window.Handle(), SW_SHOW);
    const int status = RunHeadless(window, samplePath, args);
    window.RunUntil([&] { return window.RunningWorkers() == 0; });
    window.OnCancel();
    return status;
}
