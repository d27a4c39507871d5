// SPDX-License-Identifier: MIT
// The Windows window driven from inside the test: made from its template, sent its commands and
// messages, its controls' texts, log lines and enabled states read back; an emulated device on the
// virtual clock behind it. Modal boxes (the settings message, the About box) are answered from a timer
// of this thread, which their own message loops serve.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shlobj.h>
// windows.h's macro would take the place of the emulated device's member of that name.
#undef FillMemory

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device_firmware.h"
#include "emulator/emulated_rig.h"
#include "handlers/window_commands.h"
#include "os/windows/utf16.h"
#include "settings/settings.h"
#include "shell/process_state.h"
#include "tests/support/held_worker.h"
#include "tests/support/return_before_timer.h"
#include "tests/support/temp_dir.h"
#include "winapp/app.h"
#include "winapp/command_line.h"
#include "winapp/main_dialog.h"
#include "winapp/resource_ids.h"
#include "winapp/window_text.h"

namespace kestrove::winapp {
namespace {

// The settings SetUp writes to setting.ini for each test. BringUp needs them to be accepted,
// because it asserts that OnInitDialog succeeds; the one test of a settings failure names a file
// that does not exist instead.
const char* const VALID_SETTINGS =
    "[Device]\r\nVendorID=0A5C\r\nProductID=4502\r\nUsagePage=0001\r\nUsage=0003\r\n"
    "ShowDetails=0\r\nIgnoreLowBatLevel=0\r\n";

// The length is checked first so that positions 2, 5 and 8 to 10 exist. "12:34:56   held" becomes
// "held"; a line without the two colons and the three blanks comes back unchanged. The digits
// themselves are not checked.
std::string Without(const std::string& line) {
    // A leading "HH:MM:SS   " removed where present.
    if (line.size() >= 11 && line[2] == ':' && line[5] == ':' && line.compare(8, 3, "   ") == 0) return line.substr(11);
    return line;
}

// A window of the thread that is a dialog box other than the main window, with its caption.
struct ModalBox {
    HWND window = nullptr;
    std::string caption;
};

// Answers the next modal box of this thread: action(box) runs inside the box's own message loop, from
// a timer of this thread, until it returns true.
class ModalAnswer {
public:
    using Action = std::function<bool(const ModalBox&)>;
    // Must be made before the call that opens the box, as that call returns only when the box is
    // gone. One answer at a time can be active: a second would take the first one's place in
    // Current().
    ModalAnswer(HWND mainWindow, Action action) {
        Current() = this;
        mainWindow_ = mainWindow;
        action_ = std::move(action);
        // A timer without a window is served by whichever message loop of this thread runs, the
        // box's own included. Its callback gets no pointer of ours, so Tick finds the object
        // through Current().
        timer_ = ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, Tick);
    }
    // A tick already in the queue can still be delivered after KillTimer. Clearing Current() makes
    // such a tick return at once instead of reaching a destroyed object.
    ~ModalAnswer() {
        ::KillTimer(nullptr, timer_);
        Current() = nullptr;
    }
    bool Answered() const { return answered_; }

private:
    static ModalAnswer*& Current() {
        static ModalAnswer* current = nullptr;
        return current;
    }
    // Called by EnumThreadWindows for each window of the thread: TRUE goes on to the next, FALSE
    // stops at the first box that fits. "#32770" is the window class of Windows dialog boxes. A
    // box not yet visible is passed over and found on a later tick. With a null main window
    // nothing is excluded on that account.
    static BOOL CALLBACK Look(HWND window, LPARAM self) {
        auto* answer = reinterpret_cast<ModalAnswer*>(self);
        wchar_t className[64] = {};
        GetClassNameW(window, className, 64);
        if (window == answer->mainWindow_ || std::wstring(className) != L"#32770" || !IsWindowVisible(window))
            return TRUE;
        answer->found_ = {window, ControlText(window)};
        return FALSE;
    }
    // Runs on each timer tick until the action has returned true once; after that the ticks do
    // nothing. An action that returns false is called again on the next tick, which lets a test
    // wait for something while the box stays open.
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        ModalAnswer* answer = Current();
        if (!answer || answer->answered_) return;
        // Cleared before each look, so that a box found on an earlier tick and closed since is not
        // handed to the action.
        answer->found_ = ModalBox();
        EnumThreadWindows(GetCurrentThreadId(), Look, reinterpret_cast<LPARAM>(answer));
        if (answer->found_.window && answer->action_(answer->found_)) answer->answered_ = true;
    }

    HWND mainWindow_ = nullptr;
    Action action_;
    UINT_PTR timer_ = 0;
    // Written by Look and read by Tick within the same tick; its window is null when no box was
    // found.
    ModalBox found_;
    bool answered_ = false;
};

// The texts of a dialog box's children, in their order; "(icon)" for a picture that shows an icon.
std::vector<std::string> ChildTexts(HWND box) {
    std::vector<std::string> texts;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // The low style bits mean something else in each window class: a button of type 3 passes
        // this test too, since SS_ICON is also 3. That is why the line below also asks for an icon
        // handle before it writes "(icon)".
        const bool icon = (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
        texts.push_back(icon && SendMessageW(child, STM_GETICON, 0, 0) ? "(icon)" : ControlText(child));
    }
    return texts;
}

// The window with its timers recorded instead of run: the test delivers their ticks itself, so no tick
// of the real clock comes between.
class TimerRecordingWindow : public CKestroveDlg {
public:
    using CKestroveDlg::CKestroveDlg;
    // The base class is not called, so no system timer starts. Setting an id again replaces its
    // period and keeps a single entry, as Windows does with a timer set twice.
    void SetTimer(unsigned id, unsigned periodMs) override { timers[id] = periodMs; }
    // Erasing an id that is not there does nothing, so stopping a timer that was never started is
    // harmless here.
    void KillTimer(unsigned id) override { timers.erase(id); }
    std::map<unsigned, unsigned> timers;  // id: period (ms) of each timer running
};

// The usual order in a test is MakeRig, then BringUp, then WaitForWorkers where a device is
// attached, since its information is read by a worker. The window works on the rig's platform, so
// the rig has to outlive it. All checks run on the thread that owns the window.
class WindowTest : public ::testing::Test {
protected:
    // The process state and the worker gate are shared by all tests of the program, so they are
    // reset before anything is built on them.
    void SetUp() override {
        ResetProcessState();
        WorkerGate::Instance().Reset();
        ASSERT_TRUE(dir.Ok());
        settings = dir.Write("setting.ini", VALID_SETTINGS);
    }
    // The window goes first: while it exists it may still use the process state, which is reset
    // after it, and the rig, which the fixture destroys later.
    void TearDown() override {
        window.reset();
        ResetProcessState();
    }
    // A second call destroys the former rig, so it must not follow BringUp. The reference stays
    // good until then.
    EmulatedRig& MakeRig(const RigOptions& options = RigOptions()) {
        rig = std::make_unique<EmulatedRig>(options);
        return *rig;
    }
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void BringUp(EmulatedRig& withRig) {
        window = std::make_unique<TimerRecordingWindow>(withRig.platform, settings);
        ASSERT_TRUE(window->Create());
        ASSERT_TRUE(window->OnInitDialog());  // left hidden: the display need not draw it
    }
    // Serves the window's messages while it waits. A worker's calls into the window are carried
    // out by this thread, so merely blocking until the workers end would leave both sides waiting
    // for each other.
    void WaitForWorkers() {
        ASSERT_TRUE(window->RunUntil([&] { return window->RunningWorkers() == 0; }));
    }
    // Find gives the number of lines when the text is absent, so "less than the size" means the
    // line is there. The whole line has to match, apart from its time.
    void WaitForLine(const std::string& text) {
        ASSERT_TRUE(window->RunUntil([&] { return Find(text) < Texts().size(); })) << text;
    }
    std::string Text(int id) { return ControlText(window->Control(id)); }
    bool Enabled(int id) { return IsWindowEnabled(window->Control(id)) != FALSE; }
    // Reads the control's own style bit. IsWindowVisible would say no for every control here,
    // because BringUp leaves the main window hidden.
    bool Visible(int id) { return (GetWindowLongW(window->Control(id), GWL_STYLE) & WS_VISIBLE) != 0; }
    // Sent, not posted: the window has handled the command when this returns. Work the command
    // gives to a worker may still be running.
    void Command(int id) { SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    // Writes straight into the field, as typing would, without going through ChooseFirmwareFile.
    void SetPath(const std::string& path) { SetWindowTextW(window->Control(IDC_FIRMWARE_PATH), Utf16(path).c_str()); }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const std::string& line : window->LogLines()) texts.push_back(Without(line));
        return texts;
    }
    // The index of the first line equal to the text, or the number of lines when there is none.
    // Indexes can be compared to check which of two lines came first.
    size_t Find(const std::string& text) {
        const auto texts = Texts();
        return static_cast<size_t>(std::find(texts.begin(), texts.end(), text) - texts.begin());
    }
    // The list's own line, as shown.
    std::string ListLine(int index) {
        // The index must be that of an existing line. The buffer has one character more than the
        // text for the terminating null, and the second resize cuts it to the length LB_GETTEXT
        // reports, which leaves the null out.
        HWND log = window->Control(IDC_LOG);
        std::wstring text(static_cast<size_t>(SendMessageW(log, LB_GETTEXTLEN, index, 0)) + 1, L'\0');
        text.resize(static_cast<size_t>(SendMessageW(log, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()))));
        return Utf8(text);
    }
    int Progress(UINT message) { return static_cast<int>(SendMessageW(window->Control(IDC_PROGRESS), message, 0, 0)); }
    // With FALSE the message returns the upper limit of the range; TRUE would return the lower
    // one.
    int ProgressMaximum() {
        return static_cast<int>(SendMessageW(window->Control(IDC_PROGRESS), PBM_GETRANGE, FALSE, 0));
    }
    // Tests compare the handles, not the pixels: the same handle means the same picture is shown.
    HBITMAP Picture() {
        return reinterpret_cast<HBITMAP>(
            SendMessageW(window->Control(IDC_CONNECTION_PICTURE), STM_GETIMAGE, IMAGE_BITMAP, 0));
    }
    // A control's rectangle in dialog units of the window (as the template gives it).
    RECT UnitsOf(int id) {
        // In the result, right and bottom hold the width and the height, as in a template line,
        // not the far edges.
        RECT rect{};
        GetWindowRect(window->Control(id), &rect);
        // Screen coordinates become coordinates of the window's client area; the rectangle is
        // passed as its two corner points.
        MapWindowPoints(nullptr, window->Handle(), reinterpret_cast<POINT*>(&rect), 2);
        // Four by eight dialog units are exactly one base unit each way, so mapping this rectangle
        // gives the base units in pixels, and the mapping can be turned round. With base units of
        // 6 by 13 pixels, 203 units across are 305 pixels, and 305 * 4 / 6 rounds back to 203.
        RECT unit{0, 0, 4, 8};
        MapDialogRect(window->Handle(), &unit);
        return {MulDiv(rect.left, 4, unit.right), MulDiv(rect.top, 8, unit.bottom),
                MulDiv(rect.right - rect.left, 4, unit.right), MulDiv(rect.bottom - rect.top, 8, unit.bottom)};
    }

    // Members are destroyed from the last to the first: the window before the rig it refers to,
    // and the folder after everything that may use its files.
    TempDir dir;
    std::string settings;
    std::unique_ptr<EmulatedRig> rig;
    std::unique_ptr<TimerRecordingWindow> window;
};

// Without a device no information is read, so the log stays empty and nothing has to be waited
// for.
TEST_F(WindowTest, StartsWithoutADeviceAsTheTemplateLaysItOut) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));

    EXPECT_EQ(ControlText(window->Handle()), WINDOW_TITLE);
    // The text at the start has a capital C. The one after a removal, in the test of the
    // broadcasts below, is "No connection!"; both are compared letter for letter.
    EXPECT_EQ(Text(IDC_CONNECTION_TEXT), "No Connection!");
    EXPECT_EQ(Text(IDC_STATUS), "Status");
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "");
    EXPECT_FALSE(Enabled(IDC_UPGRADE));
    EXPECT_TRUE(Enabled(IDC_BROWSE));
    EXPECT_EQ(Progress(PBM_GETPOS), 0);
    EXPECT_EQ(ProgressMaximum(), 1000);
    EXPECT_TRUE(window->LogLines().empty());
    for (int hidden : {IDOK, IDCANCEL, IDC_TEST}) EXPECT_FALSE(Visible(hidden)) << hidden;
    for (int shown : {IDC_UPGRADE, IDC_FIRMWARE_PATH, IDC_BROWSE, IDC_LOG, IDC_PROGRESS}) EXPECT_TRUE(Visible(shown));

    // Sizes in dialog units, as the template gives them.
    const RECT upgrade = UnitsOf(IDC_UPGRADE), log = UnitsOf(IDC_LOG), path = UnitsOf(IDC_FIRMWARE_PATH);
    // The last two numbers are width and height, as UnitsOf gives them: the button is 70 by 26
    // units at 203, 148.
    EXPECT_EQ(std::vector<LONG>({upgrade.left, upgrade.top, upgrade.right, upgrade.bottom}),
              std::vector<LONG>({203, 148, 70, 26}));
    EXPECT_EQ(std::vector<LONG>({log.left, log.top, log.right, log.bottom}), std::vector<LONG>({7, 85, 279, 59}));
    EXPECT_EQ(std::vector<LONG>({path.left, path.top, path.right, path.bottom}), std::vector<LONG>({11, 29, 79, 14}));
    RECT client{};
    GetClientRect(window->Handle(), &client);
    // Mapped from units to pixels this time, the direction Windows itself uses, so the client area
    // must match to the pixel.
    RECT units{0, 0, 296, 184};
    MapDialogRect(window->Handle(), &units);
    EXPECT_EQ(client.right, units.right);
    EXPECT_EQ(client.bottom, units.bottom);
    const LONG style = GetWindowLongW(window->Handle(), GWL_STYLE);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

    // The keyboard reaches Upgrade, the path, Browse and the log, in this order.
    EnableWindow(window->Control(IDC_UPGRADE), TRUE);
    std::vector<int> order;
    HWND at = window->Control(IDC_UPGRADE);
    // GetNextDlgTabItem passes over disabled controls. Upgrade is disabled without a device, so it
    // had to be enabled above to take its place in the order.
    for (int i = 0; i < 4; ++i, at = GetNextDlgTabItem(window->Handle(), at, FALSE)) order.push_back(GetDlgCtrlID(at));
    EXPECT_EQ(order, std::vector<int>({IDC_UPGRADE, IDC_FIRMWARE_PATH, IDC_BROWSE, IDC_LOG}));

    // The group boxes lie under the texts in them and never paint over them ("Current Ver:" stays whole).
    int groups = 0;
    for (HWND child = GetWindow(window->Handle(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const LONG childStyle = GetWindowLongW(child, GWL_STYLE);
        wchar_t className[16] = {};
        GetClassNameW(child, className, 16);
        // The class is checked as well as the type bits, since the same bits have other meanings
        // in a control that is not a button.
        if (std::wstring(className) != L"Button" || (childStyle & BS_TYPEMASK) != BS_GROUPBOX) continue;
        ++groups;
        EXPECT_TRUE(childStyle & WS_CLIPSIBLINGS);
    }
    EXPECT_EQ(groups, 2);

    // The About item, last in the system menu, after a separator.
    HMENU menu = GetSystemMenu(window->Handle(), FALSE);
    const int count = GetMenuItemCount(menu);
    // Both positions used below, count - 1 and count - 2, exist only from two items on.
    ASSERT_GE(count, 2);
    wchar_t item[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(count - 1), item, 64, MF_BYPOSITION);
    EXPECT_EQ(Utf8(item), ABOUT_MENU_TEXT);
    EXPECT_EQ(GetMenuItemID(menu, static_cast<int>(count - 1)), static_cast<UINT>(IDM_ABOUTBOX));
    EXPECT_TRUE(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR);
}

TEST_F(WindowTest, StartsWithTheDeviceShowingItAndItsInformation) {
    // The connection text and the Upgrade button are right as soon as the window is up; the
    // information lines come from a worker and are there only after WaitForWorkers.
    BringUp(MakeRig());
    EXPECT_EQ(Text(IDC_CONNECTION_TEXT), "Connected!");
    EXPECT_TRUE(Enabled(IDC_UPGRADE));
    WaitForWorkers();
    const auto texts = Texts();
    // Guards the fixed indexes below, the highest of which is 5; a shorter log ends the test here.
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[0], "============Device Information============");
    EXPECT_EQ(texts[1], " Device Name: Kestrove Remote");
    EXPECT_EQ(texts[5], "======================================");
    // Compared with the times included, so the list box and the window's own record must agree
    // line by line.
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(ListLine(static_cast<int>(i)), window->LogLines()[i]);
    EXPECT_EQ(SendMessageW(window->Control(IDC_LOG), LB_GETCOUNT, 0, 0), static_cast<LRESULT>(texts.size()));
}

TEST_F(WindowTest, UpgradeRunsOnTheEmulatedDeviceAndTheTimerShowsBothVersions) {
    RigOptions options;
    options.rebootInPlace = true;
    EmulatedRig& device = MakeRig(options);
    BringUp(device);
    WaitForWorkers();
    // Kept as the reference for the end of the test, when the same picture has to be shown again.
    const HBITMAP connected = Picture();
    const std::string hex = dir.File("new.hex");
    ASSERT_TRUE(device.WriteHex(hex));
    SetPath(hex);

    Command(IDC_UPGRADE);
    // These checks do not race with the worker: it needs this thread to serve its calls into the
    // window, and that happens only in WaitForWorkers.
    EXPECT_FALSE(Enabled(IDC_UPGRADE)) << "disabled while the upgrade runs";
    EXPECT_EQ(window->RunningWorkers(), 1u);
    WaitForWorkers();

    EXPECT_LT(Find("Update Completed!"), Texts().size());
    EXPECT_EQ(Text(IDC_STATUS), "Update Completed!");
    EXPECT_TRUE(Enabled(IDC_UPGRADE));
    EXPECT_EQ(Progress(PBM_GETPOS), ProgressMaximum());
    EXPECT_TRUE(device.Boots(device.options.fileVersion)) << "the device's memory boots the new firmware";
    EXPECT_EQ(UpgradeJustCompleted.load(), 1);
    // Comparing the whole map also proves that no other timer was started. The period is only
    // recorded, so the ticks below need no real waiting.
    EXPECT_EQ(window->timers, (std::map<unsigned, unsigned>{{RETRY_TIMER_ID, RETRY_TIMER_PERIOD_MS}}));

    // Timer 1's ticks as the window receives them: the first meets the rebooting device silent, the
    // second reads its new version.
    for (int tick = 0; tick < 2; ++tick) {
        // Each tick starts one worker that queries the device. It has ended before the next tick
        // is sent, so the second query meets the state the first one left behind.
        SendMessageW(window->Handle(), WM_TIMER, RETRY_TIMER_ID, 0);
        EXPECT_EQ(window->RunningWorkers(), 1u) << tick;
        WaitForWorkers();
    }
    // The upgrade went from version 100 to 101: the version just read is the current one and the
    // one before it the former.
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "101 B0000101");
    EXPECT_EQ(Text(IDC_FORMER_VERSION), "100 B0000100");
    EXPECT_EQ(Picture(), connected);
}

// The window with the device's return handled in full before the upgrade's end starts the retry timer.
class ReturnBeforeTimerWindow : public TimerRecordingWindow {
public:
    // The base window is built first, then the member that arranges the device's return, with the
    // time the device stays away for its reboot.
    ReturnBeforeTimerWindow(EmulatedPlatform& platform, const std::string& settings)
        : TimerRecordingWindow(platform, settings), interleaving(platform, DEFAULT_REBOOT_AWAY_MS) {}
    // The device's return is played through before the timer is recorded. The other way round, the
    // arrival's query would stop the timer, and the case where it starts too late to be stopped
    // would not arise.
    void SetTimer(unsigned id, unsigned periodMs) override {
        interleaving.BeforeTimer(State());
        TimerRecordingWindow::SetTimer(id, periodMs);
    }
    void SetVersionTexts(const std::string& current, const std::string& former) override {
        interleaving.OnVersions(current);
        TimerRecordingWindow::SetVersionTexts(current, former);
    }
    // The line is in the log before the interleaving hears of it, so whatever it sets off writes
    // its own lines after this one.
    void AddLogLine(const std::string& line) override {
        TimerRecordingWindow::AddLogLine(line);
        interleaving.OnLine(line);
    }
    ReturnBeforeTimer interleaving;
};

// The device is back and its arrival's query has shown both versions before the timer starts; the
// timer's query of the same device then keeps them.
TEST_F(WindowTest, TheTimersQueryAfterTheArrivalsKeepsTheVersionsOfTheUpgrade) {
    EmulatedRig& device = MakeRig();
    // BringUp would build a plain TimerRecordingWindow, so its steps are repeated here with the
    // derived class.
    auto own = std::make_unique<ReturnBeforeTimerWindow>(device.platform, settings);
    // Taken before the move: the fixture's pointer knows only the base class, while the test needs
    // the interleaving member. The object itself does not move, so the reference stays good.
    ReturnBeforeTimerWindow& interleaved = *own;
    window = std::move(own);
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(window->OnInitDialog());
    WaitForWorkers();
    const std::string hex = dir.File("new.hex");
    ASSERT_TRUE(device.WriteHex(hex));
    SetPath(hex);

    Command(IDC_UPGRADE);
    WaitForWorkers();
    // Without the early return of the device the checks below would pass or fail for other
    // reasons, so the test stops here.
    ASSERT_TRUE(interleaved.interleaving.Happened());
    const size_t completed = Find("Update Completed!");
    ASSERT_LT(completed, Texts().size());
    ASSERT_LT(Find("Device connected!"), Texts().size());
    // A higher index is a later line: the arrival was logged after the upgrade's end, not before
    // it.
    EXPECT_GT(Find("Device connected!"), completed);
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "101 B0000101");
    EXPECT_EQ(window->timers, (std::map<unsigned, unsigned>{{RETRY_TIMER_ID, RETRY_TIMER_PERIOD_MS}}))
        << "started after the arrival's query stopped it";

    SendMessageW(window->Handle(), WM_TIMER, RETRY_TIMER_ID, 0);
    WaitForWorkers();
    EXPECT_EQ(Texts().back(), "======================================") << "the timer's query read the device";
    // The tick's query has read the device, so the retry timer is stopped and no other takes its
    // place.
    EXPECT_TRUE(window->timers.empty());
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "101 B0000101");
    // The same version read twice must not count as another change: moving the current version to
    // the former field again would leave 101 in both.
    EXPECT_EQ(Text(IDC_FORMER_VERSION), "100 B0000100");
}

TEST_F(WindowTest, ClosingIsRefusedWhileTheUpgradeRuns) {
    EmulatedRig& device = MakeRig();
    BringUp(device);
    WaitForWorkers();
    const std::string hex = dir.File("new.hex");
    ASSERT_TRUE(device.WriteHex(hex));
    SetPath(hex);

    Command(IDC_UPGRADE);  // the worker waits for its first window call, which this thread serves later
    ASSERT_EQ(window->RunningWorkers(), 1u);
    // A window answers this message with zero to refuse the end of the session and with anything
    // else to allow it.
    EXPECT_EQ(SendMessageW(window->Handle(), WM_QUERYENDSESSION, 0, 0), 0) << "a logoff is refused meanwhile";
    Command(IDCANCEL);
    SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window->Closed());
    EXPECT_EQ(Texts().back(), CLOSE_REFUSED_DURING_UPGRADE);
    WaitForWorkers();
    EXPECT_FALSE(window->Closed()) << "the upgrade's end does not close the window";
    const auto texts = Texts();
    // One line for Esc and one for WM_CLOSE. The refused logoff adds none.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), CLOSE_REFUSED_DURING_UPGRADE), 2);
    EXPECT_LT(Find("Update Completed!"), texts.size());

    Command(IDOK);  // Enter: nothing
    EXPECT_FALSE(window->Closed());
    EXPECT_NE(SendMessageW(window->Handle(), WM_QUERYENDSESSION, 0, 0), 0) << "no upgrade runs: a logoff may go on";
    Command(IDCANCEL);  // Esc: no upgrade runs any more, it closes
    EXPECT_TRUE(window->Closed());
}

TEST_F(WindowTest, ClosingWaitsForAWorkerAndServesItsCalls) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    // The worker logs "held" and then waits at the gate. Waiting for that line makes sure it is
    // really running when the close is asked for.
    window->StartWorker(HeldWorker);
    WaitForLine("held");
    Command(IDCANCEL);
    EXPECT_FALSE(window->Closed()) << "it closes when the worker has ended";
    // The gate is opened from a second thread because this one has to be in the message loop to
    // serve the worker's remaining calls.
    std::thread release = WorkerGate::Instance().ReleaseFromAnotherThread();
    // The condition never holds, so it is not what ends this loop; what counts is that the window
    // is closed afterwards.
    window->RunUntil([] { return false; });
    release.join();
    EXPECT_TRUE(window->Closed());
    EXPECT_EQ(WorkerGate::Instance().Departed(), 1);
}

TEST_F(WindowTest, UpgradeChecksThePathFirst) {
    BringUp(MakeRig());
    WaitForWorkers();
    // A file that cannot be opened: one more line, with the file and the system's reason.
    const std::string missing = dir.File("missing.hex");
    struct Case {
        std::string path;
        std::string line;
        std::string why;
    };
    // An empty path and one as short as "ab" get the same single line. The missing file gets two:
    // the message and the reason.
    const std::vector<Case> cases = {
        {"", "Please select a hex file first!\n", ""},
        {"ab", "Please select a hex file first!\n", ""},
        {missing, "Unable to open hex file!\n", missing + ": cannot read: No such file or directory"},
    };
    for (const auto& c : cases) {
        SetPath(c.path);
        // The number of lines so far is also the index of the first new one, so each case is
        // checked without regard to what the earlier ones logged.
        const size_t before = Texts().size();
        Command(IDC_UPGRADE);
        // The path is judged within the command itself, so no worker has started when Command
        // returns.
        EXPECT_EQ(window->RunningWorkers(), 0u) << c.path;
        const auto texts = Texts();
        ASSERT_EQ(texts.size(), before + (c.why.empty() ? 1 : 2)) << c.path;
        EXPECT_EQ(texts[before], c.line) << c.path;
        if (!c.why.empty()) {
            EXPECT_EQ(texts.back(), c.why) << c.path;
        }
        EXPECT_TRUE(Enabled(IDC_UPGRADE)) << c.path;
    }
    // The last case added two lines, so the one before the last is "Unable to open hex file!\n".
    // The window's record keeps the line feed, as the comparison above shows; only the list box
    // replaces it.
    EXPECT_EQ(ListLine(static_cast<int>(window->LogLines().size() - 2)).back(), ' ')
        << "the line feed shown as a blank";
}

TEST_F(WindowTest, ArrivalAndRemovalReachTheWindowThroughTheBroadcasts) {
    RigOptions options;
    options.attach = false;
    EmulatedRig& device = MakeRig(options);
    BringUp(device);
    const HBITMAP disconnected = Picture();
    // Puts texts in both fields first, since they are empty after the start and the check below
    // could not tell a cleared field from an untouched one.
    window->SetVersionTexts("old", "older");

    ASSERT_TRUE(device.platform.Reattach(device.device));
    // This line closes the block of device information. The block's heading also has equals signs,
    // but it is a different line and does not match.
    WaitForLine("======================================");
    WaitForWorkers();
    EXPECT_LT(Find("Device connected!"), Texts().size());
    EXPECT_EQ(Text(IDC_CONNECTION_TEXT), "Connected!");
    EXPECT_NE(Picture(), disconnected);
    EXPECT_TRUE(Enabled(IDC_UPGRADE));
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "");

    ASSERT_TRUE(device.platform.Detach(device.device));
    // The removal reaches the window as a message, so its effects can be checked only after this
    // thread has served it.
    WaitForLine("Device disconnected!");
    EXPECT_EQ(Text(IDC_CONNECTION_TEXT), "No connection!");
    EXPECT_EQ(Picture(), disconnected);
    EXPECT_FALSE(Enabled(IDC_UPGRADE));
}

TEST_F(WindowTest, ProgressMessagesTakeTheLow16BitsOfTheRange) {
    BringUp(MakeRig());
    WaitForWorkers();
    // 65536 + 1000 is 66536, hexadecimal 103E8; its low 16 bits are 03E8, which is 1000 again.
    window->SetProgressRange(65536 + 1000);
    EXPECT_EQ(ProgressMaximum(), 1000);
    std::thread worker([&] { window->SetProgressPos(400); });  // sent from another thread: waits for the window
    // The worker stays blocked in its call until this thread serves the message. Joining it before
    // this loop would wait for ever.
    window->RunUntil([&] { return Progress(PBM_GETPOS) == 400; });
    worker.join();
    EXPECT_EQ(Progress(PBM_GETPOS), 400);
}

TEST_F(WindowTest, TheSettingsFailureShowsItsMessageBox) {
    MakeRig();
    // Kept out of the fixture's window member and built from the plain class: it never gets past
    // its initialisation.
    auto failing = std::make_unique<CKestroveDlg>(rig->platform, dir.File("none.ini"));
    ASSERT_TRUE(failing->Create());
    ModalBox seen;
    std::vector<std::string> texts;
    // Runs while OnInitDialog below is still waiting in the box. OK is posted, not sent, so the
    // box closes only after this callback has returned and its texts have been read.
    ModalAnswer answer(failing->Handle(), [&](const ModalBox& box) {
        seen = box;
        texts = ChildTexts(box.window);
        PostMessageW(box.window, WM_COMMAND, IDOK, 0);
        return true;
    });
    EXPECT_FALSE(failing->OnInitDialog());
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(seen.caption, "test_winapp_window");
    // The box's children also include its button and perhaps an icon, so the message is looked for
    // among them, not at a fixed place.
    EXPECT_NE(std::find(texts.begin(), texts.end(), SETTINGS_FAILURE_MESSAGE), texts.end());
    EXPECT_FALSE(IsWindowVisible(failing->Handle())) << "the window is never shown";
    EXPECT_TRUE(rig->platform.ProbeOpens().empty()) << "no device is looked for";
}

TEST_F(WindowTest, TheAboutBoxComesFromTheSystemMenuAndWorkersGoOnMeanwhile) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    std::thread worker;
    std::vector<std::string> texts;
    ModalAnswer answer(window->Handle(), [&](const ModalBox& box) {
        // The first tick reads the box and starts the worker. The thread stays joinable until it
        // is joined below, so later ticks skip this part and only wait for the worker's line.
        if (!worker.joinable()) {
            texts = ChildTexts(box.window);
            texts.push_back(box.caption);
            worker = std::thread([&] { AppendLog(*window, "from a worker", 1); });
            return false;
        }
        if (window->LogLines().empty()) return false;  // the worker's line is served by the box's loop
        PostMessageW(box.window, WM_COMMAND, IDOK, 0);
        return true;
    });
    // Returns only when the box has been closed, so everything the answer does happens within this
    // call.
    SendMessageW(window->Handle(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    worker.join();
    EXPECT_TRUE(answer.Answered());
    // The children in their order, then the caption, which the answer added at the end.
    EXPECT_EQ(texts, std::vector<std::string>({"(icon)", "Kestrove, Version 1.0", "OK", "About Kestrove"}));
    EXPECT_EQ(Texts(), std::vector<std::string>({"from a worker"}));
}

// Another program's message with the number of the window's own calls runs nothing: neither a pointer
// to garbage nor a call that no worker of the window is waiting for.
TEST_F(WindowTest, AStrayCallMessageRunsNothing) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    bool ran = false;
    // A valid function, so that running it by mistake would show in the flag and not just crash.
    const std::function<void()> call = [&] { ran = true; };
    SendMessageW(window->Handle(), WM_KESTROVE_CALL, 0, reinterpret_cast<LPARAM>(&call));
    SendMessageW(window->Handle(), WM_KESTROVE_CALL, 0, 0x1234);
    PostMessageW(window->Handle(), WM_KESTROVE_CALL, 0, 0x5678);
    // The posted message is still in the queue and needs the loop. PM_NOREMOVE leaves it there for
    // the window to receive; the condition holds once none of its number is left.
    ASSERT_TRUE(window->RunUntil([] {
        MSG msg;
        return !PeekMessageW(&msg, nullptr, WM_KESTROVE_CALL, WM_KESTROVE_CALL, PM_NOREMOVE);
    }));
    EXPECT_FALSE(ran);
    // The window's own calls must still work after the stray ones have been turned away.
    AppendLog(*window, "still here", 0);
    EXPECT_EQ(Texts().back(), "still here");
}

// A hook procedure gets no pointer of the test's, so the result goes through this variable. The
// hook is set for the test's own thread alone and needs no lock.
bool menuOpened = false;

// Notes the menu loop and ends it at once. A stdcall function, as 32-bit Windows calls hooks.
LRESULT CALLBACK NoteMenuLoop(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == WM_ENTERMENULOOP) {
        menuOpened = true;
        // Posted so that the menu loop, which is only being entered here, finds it as one of its
        // first messages and ends. Without it the call that opened the menu would wait for someone
        // to close it.
        PostMessageW(message->hwnd, WM_CANCELMODE, 0, 0);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Right-clicking anything but the log (the title bar) is left to the system: its system menu opens.
TEST_F(WindowTest, OnlyTheLogHasTheWindowsOwnContextMenu) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    ShowWindow(window->Handle(), SW_SHOW);
    // Reset here, since the variable outlives a single test.
    menuOpened = false;
    const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, NoteMenuLoop, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    RECT frame{};
    GetWindowRect(window->Handle(), &frame);
    // Halfway along the window and just under its top frame, which should be the title bar. The
    // hit test below confirms it, so that a different theme fails there and not in the menu check.
    const int x = (frame.left + frame.right) / 2, y = frame.top + GetSystemMetrics(SM_CYFRAME) + 2;
    ASSERT_EQ(SendMessageW(window->Handle(), WM_NCHITTEST, 0, MAKELPARAM(x, y)), HTCAPTION);
    // The window names itself as the place clicked, not the log. The call lasts as long as the
    // menu is open.
    SendMessageW(window->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window->Handle()), MAKELPARAM(x, y));
    UnhookWindowsHookEx(hook);
    EXPECT_TRUE(menuOpened) << "the system menu, with its About item";
}

// A long path shows its end, the file name, in the field.
TEST_F(WindowTest, TheFileFieldShowsTheEndOfALongPath) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    ShowWindow(window->Handle(), SW_SHOW);
    // Each round adds 16 characters: 3 grow to 211 after 13 rounds, and the file name makes 225.
    // The file need not exist, since the path is only shown.
    std::wstring path = L"C:\\";
    while (path.size() < 200) path += L"Firmware Folder\\";
    path += L"remote-1.1.hex";
    window->ChooseFirmwareFile(path);
    HWND field = window->Control(IDC_FIRMWARE_PATH);
    RECT client{};
    GetClientRect(field, &client);
    // The low word of the answer is the index of the character nearest to the point, here two
    // pixels inside the left edge at half height.
    const LRESULT first = SendMessageW(field, EM_CHARFROMPOS, 0, MAKELPARAM(2, client.bottom / 2));
    EXPECT_GT(LOWORD(first), 100) << "the field starts its view inside the path, not at its start";
    // The same near the right edge: of 225 characters, number 223 or a later one must be there.
    const LRESULT last = SendMessageW(field, EM_CHARFROMPOS, 0, MAKELPARAM(client.right - 3, client.bottom / 2));
    EXPECT_GE(LOWORD(last), path.size() - 2) << "the file name's end is in view";
}

// After a change of dots per inch the status line has its heavy font again.
TEST_F(WindowTest, TheStatusLineKeepsItsHeavyFontAfterADpiChange) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    RECT rect{};
    GetWindowRect(window->Handle(), &rect);
    // 120 dots per inch is a scale of 125 percent. The rectangle is the window's present one, so
    // only the resolution changes.
    SendMessageW(window->Handle(), WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&rect));
    // Runs until the queue is empty, so that messages the change has put there are handled before
    // the font is read.
    window->RunUntil([] {
        MSG msg;
        return !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    });
    const auto font = reinterpret_cast<HFONT>(SendMessageW(window->Control(IDC_STATUS), WM_GETFONT, 0, 0));
    LOGFONTW description{};
    ASSERT_NE(GetObjectW(font, sizeof description, &description), 0);
    // 900 is FW_HEAVY, the heaviest of the weights Windows names.
    EXPECT_EQ(description.lfWeight, 900);
    EXPECT_EQ(std::wstring(description.lfFaceName), L"Arial");
}

// The connection picture's background is the dialog's own colour, whatever the system's colours are.
TEST_F(WindowTest, TheConnectionPictureSitsOnTheDialogsColour) {
    const int element = COLOR_BTNFACE;
    // Read before the change, as it is needed to restore the colour.
    const COLORREF former = GetSysColor(element), other = RGB(200, 180, 160);
    ASSERT_TRUE(SetSysColors(1, &element, &other));
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    // SetSysColors changes the colour for the whole desktop, so it is put back as soon as the
    // window is up and before any check that could end the test. The picture made meanwhile must
    // still have the other colour.
    SetSysColors(1, &element, &former);
    HBITMAP picture = Picture();
    ASSERT_NE(picture, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, picture);
    const COLORREF corner = GetPixel(dc, 0, 0);
    // The bitmap belongs to the window's control and is only borrowed: it has to leave this device
    // context before the context is deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_EQ(corner, other) << std::hex << corner;
}

TEST_F(WindowTest, SaveLogWritesTheLinesAsShown) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    // The last argument 0 leaves out the time, which is why the file below holds the bare texts.
    // The line feed becomes the blank seen after "first".
    AppendLog(*window, "first\n", 0);
    AppendLog(*window, "second", 0);
    const std::string file = dir.File("saved.log");
    // A file of another program beside it, with the name a replace might use, stays as it is.
    const std::string beside = dir.Write("saved.log.new", "another program's");
    window->SaveLog(Utf16(file));
    EXPECT_EQ(TempDir::Read(file), "first \r\nsecond\r\n");
    EXPECT_EQ(TempDir::Read(beside), "another program's");
    // The folder does not exist, so the file cannot be made; the failure must end up as a line in
    // the log.
    window->SaveLog(Utf16(dir.File("no folder/saved.log")));
    // A search backwards from position 0 can match only at the start, so this checks how the line
    // begins, whatever reason follows.
    EXPECT_EQ(Texts().back().rfind("Unable to save the log to ", 0), 0u) << Texts().back();
}

// A file dropped on the window, as the shell hands it over.
HGLOBAL DropOf(const std::wstring& path) {
    // Two characters more than the path: one null ends the name, the second ends the list. GHND
    // gives zeroed memory, so neither has to be written. A path of 10 characters takes 20 + 12 * 2
    // = 44 bytes.
    const size_t bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // The distance from the start of the block to the names, which follow the structure directly.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::copy(path.begin(), path.end(), reinterpret_cast<wchar_t*>(drop + 1));
    GlobalUnlock(memory);
    // Not freed here: the window that receives WM_DROPFILES releases the block when it has
    // finished with the drop.
    return memory;
}

TEST_F(WindowTest, ADroppedHexFileFillsInThePath) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    const std::string text = dir.Write("notes.txt", "x");
    SendMessageW(window->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(Utf16(text))), 0);
    EXPECT_EQ(Text(IDC_FIRMWARE_PATH), "") << "only a .hex file is taken";
    // The capitals show that the ending is compared without regard to case. The content "x" is no
    // firmware: only the name decides at this point.
    const std::string hex = dir.Write("Firmware.HEX", "x");
    SendMessageW(window->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(Utf16(hex))), 0);
    EXPECT_EQ(Text(IDC_FIRMWARE_PATH), hex);
}

// A file dropped on the program while its window runs: the second copy hands it over and ends.
TEST_F(WindowTest, ASecondCopysFileGoesIntoTheRunningWindowsField) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    const std::string hex = dir.Write("Firmware.hex", "x");
    const std::string text = dir.Write("notes.txt", "x");
    // Sent from another thread, as from another program: the window takes it while it serves its messages.
    bool textTaken = true, hexTaken = false;
    // Atomic because the loop reads it while the other thread runs. The two results are plain
    // variables, read only after the join; they start out wrong, so a call that never happened
    // fails the test.
    std::atomic<bool> done{false};
    std::thread second([&] {
        textTaken = HandFirmwareFileToFirstInstance(Utf16(text));
        hexTaken = HandFirmwareFileToFirstInstance(Utf16(hex));
        done = true;
        // An empty message that wakes the loop, so that it looks at the flag again even when
        // nothing else arrives.
        PostMessageW(window->Handle(), WM_NULL, 0, 0);
    });
    window->RunUntil([&] { return done.load(); });
    second.join();
    EXPECT_FALSE(textTaken) << "only a .hex file is taken";
    EXPECT_TRUE(hexTaken);
    EXPECT_EQ(Text(IDC_FIRMWARE_PATH), hex);
}

TEST_F(WindowTest, ASecondCopyBringsTheFirstWindowToTheFront) {
    RigOptions options;
    options.attach = false;
    BringUp(MakeRig(options));
    // Minimising also makes the hidden window a visible icon, so there is something to restore.
    ShowWindow(window->Handle(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window->Handle()));
    // The search is by class over the whole desktop, so another running window of this class could
    // be found in place of the test's.
    EXPECT_EQ(FindWindowW(TEXT(KESTROVE_WINDOW_CLASS), nullptr), window->Handle());
    EXPECT_TRUE(BringFirstInstanceToFront());
    EXPECT_FALSE(IsIconic(window->Handle()));
    window.reset();
    EXPECT_FALSE(BringFirstInstanceToFront()) << "no window left";
}

// ---- kestrove.exe's command line: a file dropped on the program, or "Open with" ----

// The command line as Windows hands it over: the program, then the arguments as written.
std::wstring CommandLineOf(const std::wstring& arguments) {
    return L"\"C:\\Program Files\\Kestrove\\kestrove.exe\" " + arguments;
}

// The test's folder with backslashes, and a file made in it through the system's own (UTF-16) names.
std::wstring WindowsPath(const TempDir& dir) {
    // The paths read from a command line are compared character by character, so the expected ones
    // need the separators Windows uses.
    std::wstring path = Utf16(dir.Path());
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}
bool MakeFile(const std::wstring& path) {
    // CREATE_NEW fails if the file is already there, so a clash of names shows up as a failed
    // test. The file is left empty.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// A folder with blanks and letters that are not ASCII, as a user's downloads may be.
class CommandLineTest : public WindowTest {
protected:
    // The fixture's folder must exist first. CreateDirectoryW makes one level per call, hence the
    // two steps; after them, folder names the inner one and file an existing file in it.
    void SetUp() override {
        WindowTest::SetUp();
        folder = WindowsPath(dir) + L"\\Zo\u00eb";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        folder += L"\\T\u00e9l\u00e9chargements et mises \u00e0 jour";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        file = folder + L"\\remote 1.1.hex";
        ASSERT_TRUE(MakeFile(file));
    }
    std::wstring folder, file;
};

TEST_F(CommandLineTest, OneHexFileIsTakenWithItsFullPath) {
    struct Case {
        const char* name;
        std::wstring arguments;
        std::wstring firmwareFile;
    };
    // The current folder belongs to the whole process. It is remembered here and restored at the
    // end; while a folder is current, Windows also does not let it be deleted.
    wchar_t current[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    // Whatever way the file is written, the result is the same full path. No argument at all gives
    // an empty one and still asks for the window.
    const std::vector<Case> cases = {
        {"none", L"", L""},
        {"quoted, as the shell gives a dropped file", L"\"" + file + L"\"", file},
        {"relative to the current folder", L"\"remote 1.1.hex\"", file},
        {"through a .. and with forward slashes",
         L"\"" + folder + L"\\..\\" + folder.substr(folder.find_last_of(L'\\') + 1) + L"/remote 1.1.hex\"", file},
    };
    // The loop uses only EXPECT, so a failed case does not skip the restoring of the current
    // folder after it.
    for (const Case& c : cases) {
        const WindowCommandLine line = ReadWindowCommandLine(CommandLineOf(c.arguments));
        EXPECT_EQ(line.ask, WindowCommandLine::Ask::Window) << c.name << ": " << line.refusal;
        EXPECT_EQ(Utf8(line.firmwareFile), Utf8(c.firmwareFile)) << c.name;
    }
    SetCurrentDirectoryW(current);
}

TEST_F(CommandLineTest, WhatTheWindowCannotTakeIsRefusedWithItsText) {
    const std::wstring notes = folder + L"\\notes.txt";
    ASSERT_TRUE(MakeFile(notes));
    const std::wstring missing = folder + L"\\remote 1.2.hex";
    const std::string help = WINDOW_HELP;
    const std::string many = "kestrove: one firmware file at most (a path with blanks goes in double quotes)\n" + help;
    struct Case {
        const char* name;
        std::wstring arguments;
        std::string refusal;
    };
    // The unquoted path falls apart at its blanks into at least six arguments and is therefore
    // refused like two files. The folder reached through ".." shows that the refusal names the
    // resolved path, not the one written.
    const std::vector<Case> cases = {
        {"not a .hex file", L"\"" + notes + L"\"",
         "kestrove: not a firmware file: '" + Utf8(notes) + "'\nKestrove opens Intel HEX files (.hex).\n"},
        {"a missing file", L"\"" + missing + L"\"", "kestrove: no such file: '" + Utf8(missing) + "'\n"},
        {"a folder named like a file", L"\"" + folder + L"\\..\\T\u00e9l\u00e9chargements et mises \u00e0 jour\"",
         "kestrove: not a firmware file: '" + Utf8(folder) + "'\nKestrove opens Intel HEX files (.hex).\n"},
        {"two files", L"\"" + file + L"\" \"" + file + L"\"", many},
        {"a path with blanks, unquoted", file, many},
        {"an unknown option", L"--upgrade \"" + file + L"\"", "kestrove: unknown option '--upgrade'\n" + help},
    };
    for (const Case& c : cases) {
        const WindowCommandLine line = ReadWindowCommandLine(CommandLineOf(c.arguments));
        EXPECT_EQ(line.ask, WindowCommandLine::Ask::Refusal) << c.name;
        EXPECT_EQ(line.refusal, c.refusal) << c.name;
    }
    // The folder's name ends in .hex, so it passes the check of the ending and is refused by the
    // next one, for the file itself.
    const std::wstring hexFolder = folder + L"\\old.hex";
    ASSERT_TRUE(CreateDirectoryW(hexFolder.c_str(), nullptr));
    const WindowCommandLine line = ReadWindowCommandLine(CommandLineOf(L"\"" + hexFolder + L"\""));
    EXPECT_EQ(line.refusal, "kestrove: no such file: '" + Utf8(hexFolder) + "'\n") << "a folder is no file";
    EXPECT_EQ(ReadWindowCommandLine(CommandLineOf(L"--version")).ask, WindowCommandLine::Ask::Version);
    // The option counts after a file too, and help wins over opening the window.
    EXPECT_EQ(ReadWindowCommandLine(CommandLineOf(L"\"" + file + L"\" -h")).ask, WindowCommandLine::Ask::Help);
}

TEST_F(CommandLineTest, ARefusalShowsItsTextInAMessageBox) {
    const std::string text = "kestrove: no such file: '" + Utf8(folder) + "\\remote 1.2.hex'\n";
    ModalBox seen;
    std::vector<std::string> texts;
    // There is no main window in this test, so null is passed and the first dialog box of the
    // thread is taken.
    ModalAnswer answer(nullptr, [&](const ModalBox& box) {
        seen = box;
        texts = ChildTexts(box.window);
        PostMessageW(box.window, WM_COMMAND, IDOK, 0);
        return true;
    });
    // Blocks until the answer has pressed OK; 2 is the value handed back for a refusal.
    EXPECT_EQ(ShowRefusal(text), 2);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(seen.caption, "Kestrove");
    // The text must be in the box whole, with its accented letters and its line feed at the end.
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << ::testing::PrintToString(texts);
}

// The window as kestrove.exe brings it up with the file it was given: its field holds the path, and shows
// its end, the file's name.
class FieldReadingApp : public CKestroveApp {
public:
    using CKestroveApp::CKestroveApp;
    std::string field;
    DWORD selectionStart = 0, selectionEnd = 0;
    // -1 is no valid index, so the test's last check fails if RunWindow was never called.
    int lastCharacterInView = -1;

protected:
    // The readings are taken here because the window is handed over only for the length of this
    // call. It is shown first, so that the field is measured as the user would see it.
    void RunWindow(CKestroveDlg& window) override {
        ShowWindow(window.Handle(), SW_SHOW);
        HWND edit = window.Control(IDC_FIRMWARE_PATH);
        field = ControlText(edit);
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&selectionStart),
                     reinterpret_cast<LPARAM>(&selectionEnd));
        RECT client{};
        GetClientRect(edit, &client);
        lastCharacterInView =
            LOWORD(SendMessageW(edit, EM_CHARFROMPOS, 0, MAKELPARAM(client.right - 3, client.bottom / 2)));
        // Posted before the real loop starts, so that the loop finds it waiting, closes the window
        // and lets Run return.
        PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
        CKestroveApp::RunWindow(window);
    }
};

TEST_F(CommandLineTest, TheFileOfTheCommandLineFillsTheFieldShowingItsName) {
    // Deep enough that the field cannot show the whole path.
    std::wstring deep = folder;
    // Each round adds 29 characters and one level of folders, which is all CreateDirectoryW can
    // make in one call.
    while (deep.size() < 220) {
        deep += L"\\Firmware f\u00fcr Fernbedienungen";
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    const std::wstring hex = deep + L"\\remote 1.1.hex";
    ASSERT_TRUE(MakeFile(hex));
    const WindowCommandLine line = ReadWindowCommandLine(CommandLineOf(L"\"" + hex + L"\""));
    ASSERT_EQ(line.ask, WindowCommandLine::Ask::Window) << line.refusal;
    // The application builds its own platform through this function; the fixture's rig and window
    // are not used.
    FieldReadingApp app([] { return std::make_unique<EmulatedPlatform>(); }, settings);
    // Given before Run, as kestrove.exe does with a file from its command line: the window does
    // not exist yet and gets the path when it is brought up.
    app.ChooseFirmwareFile(line.firmwareFile);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(app.field, Utf8(hex));
    EXPECT_EQ(app.selectionStart, hex.size());
    EXPECT_EQ(app.selectionEnd, hex.size());
    EXPECT_GE(app.lastCharacterInView, static_cast<int>(hex.size()) - 2) << "the file name's end is in view";
}

}  // namespace
}  // namespace kestrove::winapp
