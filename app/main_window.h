// SPDX-License-Identifier: MIT
// The main window (CKestroveDlg) and the About box (CAboutDlg).
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <thread>

#include "hid/hid_device.h"
#include "shell/main_window_ops.h"
#include "shell/worker_set.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QEventLoop;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTimer;

namespace kestrove {

class CActivityLogModel;
class DialogUnits;

// Control ids of the main window; each control's objectName is "IDC_<id>".
constexpr int IDOK_BUTTON = 1;
constexpr int IDCANCEL_BUTTON = 2;
constexpr int IDC_UPGRADE = 1000;
constexpr int IDC_FIRMWARE_PATH = 1001;
constexpr int IDC_BROWSE = 1002;
constexpr int IDC_LOG = 1003;
constexpr int IDC_PROGRESS = 1005;
constexpr int IDC_CONNECTION_TEXT = 1006;
constexpr int IDC_STATUS = 1007;
constexpr int IDC_CONNECTION_PICTURE = 1008;
constexpr int IDC_TEST = 1009;
constexpr int IDC_CURRENT_VERSION = 1010;
constexpr int IDC_FORMER_VERSION = 1011;

QString ControlName(int id);

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

class CKestroveDlg : public QDialog, public MainWindowOps {
    Q_OBJECT
public:
    // The window works through platform (which must outlive it) and reads its settings from settingsPath.
    CKestroveDlg(HidPlatform& platform, std::string settingsPath, QWidget* parent = nullptr);
    ~CKestroveDlg() override;

    // The bring-up, before the window is first shown. False when the settings could not be read: the
    // message box has been shown and answered, and the program is to end with status 0.
    bool OnInitDialog();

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
    void WatchDeviceBroadcasts(int fd) override;
    CHidDevice& Device() override { return m_device; }

    // The activity log's lines as added (window thread).
    const CActivityLogModel& LogModel() const { return *m_pLogModel; }
    // The window's context menu: Save Log..., Close, and the About item last.
    QMenu* SystemMenu() const { return m_pSystemMenu; }
    // Workers started and not yet ended (window thread).
    size_t RunningWorkers() const;
    // Closing was asked for and waits for the running workers.
    bool CloseRequested() const { return m_bCloseRequested; }

public slots:
    void OnBrowse();
    void OnUpgrade();
    void OnTest();
    void OnAbout();
    // Save Log...: the activity log to a file the user picks; a failure is logged with its reason.
    void OnSaveLog();
    // Esc, the close box and the hidden Cancel button: refused with a log line while an upgrade runs;
    // otherwise closes once the (short) information workers have ended.
    void reject() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A firmware file dropped anywhere on the window (the path field included) fills in the path.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The file Save Log writes to, asked of the user; empty when cancelled.
    virtual QString ChooseLogFile();
    // Starts a worker's thread; throws std::system_error when the system has none to give.
    virtual std::thread StartThread(std::function<void()> body);

private:
    // Runs f on the window thread: at once when called there, else queued while the caller waits.
    template <typename F>
    void OnWindowThread(F&& f);

    void CreateControls(const DialogUnits& du);
    void OnWorkerEnded();
    void WaitForWorkers();
    bool UpgradeRunning() const;
    void OnFileDrag(QDropEvent* event);
    // A firmware file chosen by Browse or a drop: into the path field, its folder remembered.
    void ChooseFirmwareFile(const QString& path);

    QIcon m_hIcon;
    CHidDevice m_device;
    std::string m_settingsPath;

    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pUpgrade = nullptr;
    QLineEdit* m_pPath = nullptr;
    QPushButton* m_pBrowse = nullptr;
    QListView* m_pLog = nullptr;
    CActivityLogModel* m_pLogModel = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pStatus = nullptr;
    QLabel* m_pConnectionText = nullptr;
    QLabel* m_pConnectionPicture = nullptr;
    QPushButton* m_pTest = nullptr;
    QLabel* m_pCurrentVersion = nullptr;
    QLabel* m_pFormerVersion = nullptr;
    QMenu* m_pSystemMenu = nullptr;

    std::map<unsigned, QTimer*> m_timers;
    QSocketNotifier* m_pBroadcasts = nullptr;

    bool m_bCloseRequested = false;
    bool m_bDestroying = false;
    QEventLoop* m_pWaitLoop = nullptr;
    // Last, so it goes first: its end waits for any worker still using the members above.
    WorkerSet m_workers;
};

}  // namespace kestrove
