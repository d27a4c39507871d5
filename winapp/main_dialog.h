// SPDX-License-Identifier: MIT
// The main window on Windows (CKestroveDlg): dialog template 102 of kestrove.rc, the window operations
// of shell/main_window_ops.h carried out on the window's thread. A worker's call is a message sent to
// the window (it waits until the window has run it); the progress messages are sent with their own
// numbers, WM_HID_CONNECTION is posted, timer 1 is the window's.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_device.h"
#include "shell/main_window_ops.h"
#include "shell/worker_set.h"
#include "winapp/gdi_objects.h"

namespace kestrove::winapp {

// Private messages beside the design's own (shell/main_window_ops.h).
constexpr UINT WM_KESTROVE_CALL = WM_APP + 1;          // lParam: std::function<void()>* to run
constexpr UINT WM_KESTROVE_WORKER_ENDED = WM_APP + 2;  // a worker has finished; join it
constexpr UINT WM_KESTROVE_STATUS_FONT = WM_APP + 3;   // the status line's font again, after a DPI change
// WM_COPYDATA's tag for a firmware file's path (UTF-16) that a second copy hands to the running window.
constexpr ULONG_PTR FIRMWARE_FILE_COPY_DATA = 0x4B465746;

class CKestroveDlg : public MainWindowOps {
public:
    // The window works through platform (which must outlive it) and reads its settings from settingsPath.
    CKestroveDlg(HidPlatform& platform, std::string settingsPath);
    virtual ~CKestroveDlg();
    CKestroveDlg(const CKestroveDlg&) = delete;
    CKestroveDlg& operator=(const CKestroveDlg&) = delete;

    // Makes the (hidden) window from its template. False when the system refused.
    bool Create();
    // The bring-up, before the window is first shown. False when the settings could not be read: the
    // message box has been shown and answered, and the program is to end with status 0.
    bool OnInitDialog();
    // Shows the window and serves it until it is closed.
    void Run();
    // Serves the window's messages and broadcasts until done() holds or the window has closed; waits
    // between them, so whatever makes done() true must come as a message (window operations and the
    // ends of workers do). False when the window closed first.
    bool RunUntil(const std::function<bool()>& done);

    HWND Handle() const { return m_hWnd; }
    HWND Control(int id) const { return GetDlgItem(m_hWnd, id); }
    // The activity log's lines as added (window thread).
    const std::vector<std::string>& LogLines() const { return m_logLines; }
    // Workers started and not yet ended (window thread).
    size_t RunningWorkers() const { return m_workers.Running(); }
    bool Closed() const { return m_hWnd == nullptr; }

    // MainWindowOps: callable from any thread; a worker's call runs on the window thread while it waits.
    void AddLogLine(const std::string& line) override;
    void SetStatusText(const std::string& text) override;
    void EnableUpgrade(bool enabled) override;
    void ShowConnectionIndicator(bool connected, const std::string& text) override;
    void SetVersionTexts(const std::string& current, const std::string& former) override;
    std::string GetFirmwarePath() override;
    void SetProgressRange(uint32_t wParam) override;
    void SetProgressPos(uint32_t wParam) override;
    void PostHidConnection(uint32_t wParam) override;
    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;
    void BringToFront() override;
    void StartWorker(WorkerEntry entry) override;
    void WatchDeviceBroadcasts(int waitable) override;
    CHidDevice& Device() override { return m_device; }

    // Esc, the close box and Alt+F4: refused with a log line while an upgrade runs; otherwise the
    // window closes once the (short) information workers have ended.
    void OnCancel();
    // A firmware file chosen by Browse or a drop: into the path field, its folder remembered.
    void ChooseFirmwareFile(const std::wstring& path);
    // Save Log...: the activity log to path; a failure is logged with its reason.
    void SaveLog(const std::wstring& path);

protected:
    // The file Browse picks (the common file dialog), empty when cancelled.
    virtual std::wstring ChooseFirmwareFileByDialog();
    // The file Save Log writes to (the common file dialog), empty when cancelled.
    virtual std::wstring ChooseLogFile();
    // Starts a worker's thread; throws std::system_error when the system has none to give.
    virtual std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int id);
    void OnDropFiles(HDROP drop);
    // WM_COPYDATA: TRUE when it brought a firmware file that the field took.
    BOOL OnCopyData(const COPYDATASTRUCT* data);
    // True when the menu was the log's (then shown).
    bool OnContextMenu(HWND from, LPARAM at);
    INT_PTR OnQueryEndSession();
    // WM_KESTROVE_CALL: runs the call when this window's OnWindowThread is waiting for it.
    void RunQueuedCall(LPARAM call);
    void OnBrowse();
    void OnAbout();
    void OnWorkerEnded();
    void OnBroadcasts();
    // Runs f on the window thread: at once when called there, else sent while the caller waits.
    void OnWindowThread(const std::function<void()>& f);
    // Waits for messages and the broadcasts' event, then serves what came.
    void ServeOnce();
    void WaitForWorkers();
    void Destroy();
    void FitStatusAndPicture();
    void SetControlText(int id, const std::string& text);

    HICON m_hIcon = nullptr;
    CHidDevice m_device;
    std::string m_settingsPath;
    HWND m_hWnd = nullptr;
    DWORD m_threadId = 0;
    Font m_statusFont;
    Font m_newStatusFont;           // made for a new DPI, set once the dialog manager has scaled the controls
    Bitmap m_pictures[2];           // disconnected, connected
    HANDLE m_broadcasts = nullptr;  // the platform's event; not ours to close
    std::vector<std::string> m_logLines;
    bool m_bCloseRequested = false;
    std::mutex m_callsLock;                          // guards m_calls
    std::set<const std::function<void()>*> m_calls;  // the calls being sent to the window thread
    // Last, so it goes first: its end waits for any worker still using the members above.
    WorkerSet m_workers;
};

}  // namespace kestrove::winapp
