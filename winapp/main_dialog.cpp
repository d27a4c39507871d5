// SPDX-License-Identifier: MIT
#include "winapp/main_dialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>

#include "devinfo/device_info.h"
#include "handlers/device_change.h"
#include "handlers/image_test_command.h"
#include "handlers/window_commands.h"
#include "os/windows/utf16.h"
#include "settings/settings.h"
#include "shell/activity_log.h"
#include "upgrade/upgrade_worker.h"
#include "winapp/about_box.h"
#include "winapp/file_dialogs.h"
#include "winapp/firmware_folder.h"
#include "winapp/log_file.h"
#include "winapp/resource_ids.h"
#include "winapp/window_text.h"

namespace kestrove::winapp {

namespace {

// "Arial", heavy, 20 logical units high (the character cell) at 96 dots per inch.
constexpr int STATUS_FONT_HEIGHT = 20;
constexpr int STATUS_FONT_WEIGHT = 900;
// Closing looks at its workers at least this often, also when a worker's end reached no window.
constexpr DWORD WORKER_WAIT_SLICE_MS = 100;

HINSTANCE Module() { return GetModuleHandleW(nullptr); }

// The window's dots per inch: the monitor's where the system tells it per window, else the system's.
UINT WindowDpi(HWND window) {
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    static const auto getDpi = reinterpret_cast<GetDpiForWindowCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi) {
        const UINT dpi = getDpi(window);
        if (dpi != 0) return dpi;
    }
    HDC dc = GetDC(window);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

Font StatusFont(HWND window) {
    return Font(CreateFontW(MulDiv(STATUS_FONT_HEIGHT, static_cast<int>(WindowDpi(window)), 96), 0, 0, 0,
                            STATUS_FONT_WEIGHT, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS | DEFAULT_PITCH, L"Arial"));
}

// The reason Windows shows for a logoff or shutdown the window refuses, and its end. Looked up: a system
// older than Vista has neither.
void BlockEndSession(HWND window) {
    using Create = BOOL(WINAPI*)(HWND, LPCWSTR);
    static const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ShutdownBlockReasonCreate")));
    if (create) create(window, L"A firmware upgrade is running: stopped now, the device may not start again.");
}

void AllowEndSession(HWND window) {
    using Destroy = BOOL(WINAPI*)(HWND);
    static const auto destroy = reinterpret_cast<Destroy>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ShutdownBlockReasonDestroy")));
    if (destroy && window) destroy(window);
}

// A connection picture, its background (the drawings' 240, 240, 240) in the dialog's own colour, so that
// no square shows where the system's colour differs.
Bitmap LoadPicture(int id) {
    Bitmap picture(static_cast<HBITMAP>(
        LoadImageW(Module(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR | LR_CREATEDIBSECTION)));
    DIBSECTION dib{};
    if (!picture.Get() || GetObjectW(picture.Get(), sizeof dib, &dib) != sizeof dib || !dib.dsBm.bmBits ||
        dib.dsBm.bmBitsPixel != 24)
        return picture;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const BYTE red = GetRValue(face), green = GetGValue(face), blue = GetBValue(face);
    auto* rows = static_cast<BYTE*>(dib.dsBm.bmBits);
    for (LONG y = 0; y < dib.dsBm.bmHeight; ++y) {
        BYTE* pixel = rows + static_cast<size_t>(y) * static_cast<size_t>(dib.dsBm.bmWidthBytes);
        for (LONG x = 0; x < dib.dsBm.bmWidth; ++x, pixel += 3) {
            if (pixel[0] != 240 || pixel[1] != 240 || pixel[2] != 240) continue;
            pixel[0] = blue;  // stored blue, green, red
            pixel[1] = green;
            pixel[2] = red;
        }
    }
    GdiFlush();
    return picture;
}

// The main window's class: the dialog manager's own, under a name a second copy can look for.
bool RegisterWindowClass(HICON icon) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    if (GetClassInfoExW(Module(), TEXT(KESTROVE_WINDOW_CLASS), &windowClass)) return true;
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefDlgProcW;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = Module();
    windowClass.hIcon = icon;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = TEXT(KESTROVE_WINDOW_CLASS);
    return RegisterClassExW(&windowClass) != 0;
}

// The rectangle of a control in the dialog's client coordinates.
RECT ControlRect(HWND dialog, HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Dialog units to the dialog's pixels, down.
int DialogY(HWND dialog, int units) {
    RECT rect{0, units, 0, units};
    MapDialogRect(dialog, &rect);
    return rect.top;
}

}  // namespace

CKestroveDlg::CKestroveDlg(HidPlatform& platform, std::string settingsPath)
    : m_hIcon(LoadIconW(Module(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_device(platform),
      m_settingsPath(std::move(settingsPath)),
      // A finished worker posts a message here; the window joins it before it goes, so the message
      // reaches a live window.
      m_workers([this] { PostMessageW(m_hWnd, WM_KESTROVE_WORKER_ENDED, 0, 0); },
                [this](std::function<void()> body) { return StartThread(std::move(body)); }) {}

CKestroveDlg::~CKestroveDlg() {
    // No worker may outlive the window and its device record: wait, serving their calls meanwhile.
    m_bCloseRequested = true;
    WaitForWorkers();
    Destroy();
}

bool CKestroveDlg::Create() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    if (!RegisterWindowClass(m_hIcon)) return false;
    m_threadId = GetCurrentThreadId();
    m_hWnd = CreateDialogParamW(Module(), MAKEINTRESOURCEW(IDD_KESTROVE_DIALOG), nullptr, DialogProc,
                                reinterpret_cast<LPARAM>(this));
    return m_hWnd != nullptr;
}

bool CKestroveDlg::OnInitDialog() {
    // The system menu's About item, last, after a separator.
    if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
        const std::wstring about = LoadResourceText(IDS_ABOUTBOX);
        if (!about.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETRANGE32, 0, 1000);
    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, 0, 0);

    m_statusFont = StatusFont(m_hWnd);
    SendDlgItemMessageW(m_hWnd, IDC_STATUS, WM_SETFONT, reinterpret_cast<WPARAM>(m_statusFont.Get()), TRUE);
    FitStatusAndPicture();

    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
    std::string settingsProblem;
    if (!ReadSettings(m_settingsPath, vendorId, productId, usagePage, usage, settingsProblem)) {
        std::fprintf(stderr, "%s: %s\n", m_settingsPath.c_str(), settingsProblem.c_str());
        MessageBoxW(m_hWnd, Utf16(SETTINGS_FAILURE_MESSAGE).c_str(), ApplicationName().c_str(), MB_OK);
        return false;
    }
    for (const std::string& warning : SettingsWarnings(m_settingsPath)) AppendLog(*this, "setting.ini: " + warning, 1);
    {
        std::lock_guard<std::recursive_mutex> guard(m_device.Lock());
        m_device.m_VendorID = vendorId;
        m_device.m_ProductID = productId;
        m_device.m_UsagePage = usagePage;
        m_device.m_Usage = usage;
    }

    SetWindowTextW(m_hWnd, Utf16(WINDOW_TITLE).c_str());

    CheckConnection(*this, 1);
    LogWhenDeviceInUse(*this);
    RegisterHidNotification(*this);
    return true;
}

void CKestroveDlg::FitStatusAndPicture() {
    // The status line's font is taller than its 9 units: the line may use the free space between the
    // connection text above it (bottom at 54 units) and the progress bar below it (top at 67 units).
    HWND status = Control(IDC_STATUS);
    RECT rect = ControlRect(m_hWnd, status);
    HDC dc = GetDC(status);
    TEXTMETRICW metrics{};
    HGDIOBJ old = SelectObject(dc, m_statusFont.Get());
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(status, dc);
    rect.bottom = std::max<LONG>(rect.bottom, DialogY(m_hWnd, 67));
    if (rect.bottom - rect.top < metrics.tmHeight)
        rect.top = std::max<LONG>(DialogY(m_hWnd, 54), rect.bottom - metrics.tmHeight);
    MoveWindow(status, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);

    // The picture is shown centred on its box at its own size, also where that is a little larger.
    HWND picture = Control(IDC_CONNECTION_PICTURE);
    rect = ControlRect(m_hWnd, picture);
    BITMAP size{};
    if (GetObjectW(m_pictures[0].Get(), sizeof size, &size) == 0) return;
    const LONG width = std::max<LONG>(rect.right - rect.left, size.bmWidth);
    const LONG height = std::max<LONG>(rect.bottom - rect.top, size.bmHeight);
    const LONG left = (rect.left + rect.right - width) / 2, top = (rect.top + rect.bottom - height) / 2;
    MoveWindow(picture, left, top, width, height, FALSE);
}

void CKestroveDlg::Run() {
    ShowWindow(m_hWnd, SW_SHOW);
    RunUntil([] { return false; });
}

bool CKestroveDlg::RunUntil(const std::function<bool()>& done) {
    while (m_hWnd) {
        if (done()) return true;
        ServeOnce();
    }
    return false;
}

void CKestroveDlg::ServeOnce() {
    const DWORD count = m_broadcasts ? 1 : 0;
    const DWORD woke = MsgWaitForMultipleObjectsEx(count, &m_broadcasts, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (count == 1 && woke == WAIT_OBJECT_0) OnBroadcasts();
    MSG msg;
    while (m_hWnd && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessageW(m_hWnd, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

void CKestroveDlg::OnBroadcasts() {
    for (const DeviceBroadcast& broadcast : m_device.Platform().TakeBroadcasts()) OnDeviceChange(*this, broadcast);
}

INT_PTR CALLBACK CKestroveDlg::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CKestroveDlg*>(lParam);
        SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        self->m_hWnd = hWnd;
        self->m_pictures[0] = LoadPicture(IDB_DISCONNECTED);
        self->m_pictures[1] = LoadPicture(IDB_CONNECTED);
        SendDlgItemMessageW(hWnd, IDC_CONNECTION_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(self->m_pictures[0].Get()));
        DragAcceptFiles(hWnd, TRUE);
        return TRUE;
    }
    auto* self = reinterpret_cast<CKestroveDlg*>(GetWindowLongPtrW(hWnd, DWLP_USER));
    if (!self) return FALSE;
    const INT_PTR handled = self->OnMessage(message, wParam, lParam);
    return handled;
}

INT_PTR CKestroveDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_KESTROVE_CALL: RunQueuedCall(lParam); return TRUE;
        case WM_KESTROVE_STATUS_FONT:
            if (m_newStatusFont.Get()) m_statusFont = std::move(m_newStatusFont);
            SendDlgItemMessageW(m_hWnd, IDC_STATUS, WM_SETFONT, reinterpret_cast<WPARAM>(m_statusFont.Get()), TRUE);
            return TRUE;
        case WM_KESTROVE_WORKER_ENDED: OnWorkerEnded(); return TRUE;
        case WM_HID_CONNECTION: OnHidConnection(*this, static_cast<uint32_t>(wParam)); return TRUE;
        case WM_PROGRESS_RANGE:
            SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETRANGE32, 0, static_cast<LPARAM>(wParam & 0xFFFF));
            return TRUE;
        case WM_PROGRESS_POS: SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, wParam, 0); return TRUE;
        case WM_TIMER:
            if (wParam == RETRY_TIMER_ID) OnTimer(*this);
            return TRUE;
        case WM_COMMAND: OnCommand(LOWORD(wParam)); return TRUE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                OnAbout();
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(m_hIcon);
        case WM_DROPFILES: OnDropFiles(reinterpret_cast<HDROP>(wParam)); return TRUE;
        case WM_COPYDATA:
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam)));
            return TRUE;
        // Only the log's menu is ours: the title bar's right click goes on to the system menu.
        case WM_CONTEXTMENU: return OnContextMenu(reinterpret_cast<HWND>(wParam), lParam) ? TRUE : FALSE;
        case WM_DPICHANGED:
            // The dialog manager moves and scales the window and its controls, fonts included: the status
            // line's heavy font is set again once that is done.
            m_newStatusFont = StatusFont(m_hWnd);
            PostMessageW(m_hWnd, WM_KESTROVE_STATUS_FONT, 0, 0);
            return FALSE;
        case WM_QUERYENDSESSION: return OnQueryEndSession();
        default: return FALSE;
    }
}

void CKestroveDlg::OnCommand(int id) {
    switch (id) {
        case IDOK: return;  // Enter outside a push button: nothing
        case IDCANCEL: OnCancel(); return;
        case IDC_UPGRADE: OnUpgradeCommand(*this); return;
        case IDC_BROWSE: OnBrowse(); return;
        case IDC_TEST: RunImageTest(*this); return;
        case IDM_SAVE_LOG: {
            const std::wstring path = ChooseLogFile();
            if (!path.empty()) SaveLog(path);
            return;
        }
        default: return;
    }
}

void CKestroveDlg::OnWindowThread(const std::function<void()>& f) {
    if (GetCurrentThreadId() == m_threadId) {
        f();
        return;
    }
    // Served by every message loop of the window's thread: its own, the About box's, the file dialog's.
    // The call is run only while it is listed here, so a stray message from another program runs nothing.
    {
        std::lock_guard<std::mutex> guard(m_callsLock);
        m_calls.insert(&f);
    }
    SendMessageW(m_hWnd, WM_KESTROVE_CALL, 0, reinterpret_cast<LPARAM>(&f));
    std::lock_guard<std::mutex> guard(m_callsLock);
    m_calls.erase(&f);
}

void CKestroveDlg::RunQueuedCall(LPARAM call) {
    const auto* f = reinterpret_cast<const std::function<void()>*>(call);
    {
        std::lock_guard<std::mutex> guard(m_callsLock);
        if (m_calls.erase(f) == 0) return;
    }
    (*f)();
}

INT_PTR CKestroveDlg::OnQueryEndSession() {
    // Logging off or shutting down while an upgrade runs is refused, with the reason Windows shows.
    const bool upgrading = m_workers.Running(UpgradeWorker);
    if (upgrading) BlockEndSession(m_hWnd);
    SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, upgrading ? FALSE : TRUE);
    return TRUE;
}

void CKestroveDlg::SetControlText(int id, const std::string& text) {
    SetWindowTextW(Control(id), Utf16Text(text).c_str());
}

void CKestroveDlg::AddLogLine(const std::string& line) {
    OnWindowThread([this, &line] {
        m_logLines.push_back(line);
        HWND log = Control(IDC_LOG);
        const LRESULT index =
            SendMessageW(log, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf16Text(ListLineText(line)).c_str()));
        if (index >= 0) SendMessageW(log, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
    });
}

void CKestroveDlg::SetStatusText(const std::string& text) {
    OnWindowThread([this, &text] { SetControlText(IDC_STATUS, text); });
}

void CKestroveDlg::EnableUpgrade(bool enabled) {
    OnWindowThread([this, enabled] { EnableWindow(Control(IDC_UPGRADE), enabled); });
}

void CKestroveDlg::ShowConnectionIndicator(bool connected, const std::string& text) {
    OnWindowThread([this, connected, &text] {
        SendDlgItemMessageW(m_hWnd, IDC_CONNECTION_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(m_pictures[connected ? 1 : 0].Get()));
        SetControlText(IDC_CONNECTION_TEXT, text);
    });
}

void CKestroveDlg::SetVersionTexts(const std::string& current, const std::string& former) {
    OnWindowThread([this, &current, &former] {
        SetControlText(IDC_CURRENT_VERSION, current);
        SetControlText(IDC_FORMER_VERSION, former);
    });
}

std::string CKestroveDlg::GetFirmwarePath() {
    std::string path;
    OnWindowThread([this, &path] { path = ControlText(Control(IDC_FIRMWARE_PATH)); });
    return path;
}

void CKestroveDlg::SetProgressRange(uint32_t wParam) { SendMessageW(m_hWnd, WM_PROGRESS_RANGE, wParam, 0); }

void CKestroveDlg::SetProgressPos(uint32_t wParam) { SendMessageW(m_hWnd, WM_PROGRESS_POS, wParam, 0); }

void CKestroveDlg::PostHidConnection(uint32_t wParam) { PostMessageW(m_hWnd, WM_HID_CONNECTION, wParam, 0); }

void CKestroveDlg::SetTimer(unsigned id, unsigned periodMs) {
    OnWindowThread([this, id, periodMs] { ::SetTimer(m_hWnd, id, periodMs, nullptr); });
}

void CKestroveDlg::KillTimer(unsigned id) {
    OnWindowThread([this, id] { ::KillTimer(m_hWnd, id); });
}

void CKestroveDlg::BringToFront() {
    OnWindowThread([this] { SetForegroundWindow(m_hWnd); });
}

void CKestroveDlg::StartWorker(WorkerEntry entry) {
    std::error_code refused;
    OnWindowThread([this, entry, &refused] {
        m_workers.JoinFinished();
        if (m_bCloseRequested) return;  // the window is closing: no new work
        refused = m_workers.Start(entry, *this);
    });
    if (refused) OnWorkerNotStarted(*this, entry, refused);
}

void CKestroveDlg::WatchDeviceBroadcasts(int waitable) {
    OnWindowThread([this, waitable] { m_broadcasts = waitable < 0 ? nullptr : LongToHandle(waitable); });
}

void CKestroveDlg::OnWorkerEnded() {
    const size_t running = m_workers.JoinFinished();
    if (!m_workers.Running(UpgradeWorker)) AllowEndSession(m_hWnd);
    if (running != 0) return;
    if (m_bCloseRequested) Destroy();
}

void CKestroveDlg::WaitForWorkers() {
    // Each worker's end posts a message; the calls the others send are served while this thread waits.
    while (m_workers.JoinFinished() != 0) {
        MsgWaitForMultipleObjectsEx(0, nullptr, WORKER_WAIT_SLICE_MS, QS_SENDMESSAGE | QS_POSTMESSAGE, 0);
        MSG msg;
        while (PeekMessageW(&msg, m_hWnd, WM_KESTROVE_WORKER_ENDED, WM_KESTROVE_WORKER_ENDED, PM_REMOVE)) {}
    }
}

void CKestroveDlg::Destroy() {
    if (!m_hWnd) return;
    ::KillTimer(m_hWnd, RETRY_TIMER_ID);
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

void CKestroveDlg::OnCancel() {
    m_workers.JoinFinished();
    // Closing now would take the upgrade's result with the window, and the device may be half written.
    if (m_workers.Running(UpgradeWorker)) {
        AppendLog(*this, CLOSE_REFUSED_DURING_UPGRADE, 1);
        return;
    }
    m_bCloseRequested = true;
    // The information workers are short: the window closes when the last one ends.
    if (m_workers.JoinFinished() == 0) Destroy();
}

void CKestroveDlg::OnBrowse() {
    const std::wstring path = ChooseFirmwareFileByDialog();
    if (!path.empty()) ChooseFirmwareFile(path);
}

std::wstring CKestroveDlg::ChooseFirmwareFileByDialog() {
    return OpenFirmwareDialog(m_hWnd, RememberedFirmwareFolder());
}

std::wstring CKestroveDlg::ChooseLogFile() { return SaveLogDialog(m_hWnd); }

void CKestroveDlg::ChooseFirmwareFile(const std::wstring& path) {
    HWND field = Control(IDC_FIRMWARE_PATH);
    SetWindowTextW(field, path.c_str());
    // The end of a long path is shown: its file name.
    const LPARAM end = static_cast<LPARAM>(path.size());
    SendMessageW(field, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(field, EM_SCROLLCARET, 0, 0);
    std::string problem;
    if (!RememberFirmwareFolder(path, problem))
        std::fprintf(stderr, "kestrove: the firmware file's folder is not remembered: %s\n", problem.c_str());
}

void CKestroveDlg::OnDropFiles(HDROP drop) {
    // Taken only while Browse could be used; the file stays where it is.
    std::wstring file;
    if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
        const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
        file.resize(length + 1);
        file.resize(DragQueryFileW(drop, 0, file.data(), length + 1));
    }
    DragFinish(drop);
    if (IsWindowEnabled(Control(IDC_BROWSE)) && IsFirmwareFileName(file)) ChooseFirmwareFile(file);
}

BOOL CKestroveDlg::OnCopyData(const COPYDATASTRUCT* data) {
    // A second copy's file (a file dropped on the program while this window runs), taken as a drop is.
    if (!data || data->dwData != FIRMWARE_FILE_COPY_DATA || !data->lpData) return FALSE;
    std::wstring file(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
    file.resize(std::min(file.size(), file.find(L'\0')));
    if (!IsWindowEnabled(Control(IDC_BROWSE)) || !IsFirmwareFileName(file)) return FALSE;
    ChooseFirmwareFile(file);
    return TRUE;
}

bool CKestroveDlg::OnContextMenu(HWND from, LPARAM at) {
    if (from != Control(IDC_LOG)) return false;
    HMENU menu = CreatePopupMenu();
    if (!menu) return true;
    AppendMenuW(menu, MF_STRING, IDM_SAVE_LOG, L"Save Log...");
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    if (at == -1) {  // from the keyboard: at the list's corner
        point = {0, 0};
        ClientToScreen(from, &point);
    }
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, point.x, point.y, 0, m_hWnd, nullptr);
    DestroyMenu(menu);
    return true;
}

void CKestroveDlg::SaveLog(const std::wstring& path) {
    std::string reason;
    if (!SaveLogFile(m_logLines, path, reason))
        AppendLog(*this, "Unable to save the log to " + Utf8(path) + ": " + reason, 1);
}

void CKestroveDlg::OnAbout() { ShowAboutBox(m_hWnd); }

}  // namespace kestrove::winapp
