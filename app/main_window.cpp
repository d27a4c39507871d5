// SPDX-License-Identifier: MIT
#include "app/main_window.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "app/activity_log_model.h"
#include "app/dialog_units.h"
#include "app/firmware_drop.h"
#include "app/firmware_folder.h"
#include "app/log_file.h"
#include "app/pictures.h"
#include "devinfo/device_info.h"
#include "handlers/device_change.h"
#include "handlers/image_test_command.h"
#include "handlers/window_commands.h"
#include "image/firmware_image.h"
#include "settings/settings.h"
#include "shell/activity_log.h"
#include "upgrade/upgrade_worker.h"

namespace kestrove {

namespace {

constexpr int IDM_ABOUTBOX = 0x10;
constexpr qreal DIALOG_FONT_POINTS = 9;
constexpr qreal ABOUT_FONT_POINTS = 8;
constexpr int STATUS_FONT_CELL_HEIGHT = 20;

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "Arial", heavy, 20 pixels from the top of the tallest letter to the bottom of the deepest
// (the character cell, not the em size). Fontconfig gives a metric twin where Arial is missing.
QFont StatusFont() {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Black);
    font.setPixelSize(100);
    const qreal cell = QFontMetricsF(font).height();
    font.setPixelSize(std::max(1, qRound(STATUS_FONT_CELL_HEIGHT * 100 / cell)));
    return font;
}

// The application's name: the program file's name without its extension.
QString ApplicationName() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

template <typename W>
W* Control(W* widget, int id, QWidget* parent, const QRect& rect) {
    widget->setParent(parent);
    widget->setObjectName(ControlName(id));
    widget->setProperty("controlId", id);
    widget->setGeometry(rect);
    return widget;
}

QLabel* StaticLabel(QWidget* parent, const char* name, const QString& text, const QRect& rect) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(rect);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A frame without text, behind the controls it groups.
QGroupBox* GroupFrame(QWidget* parent, const char* name, const QRect& rect) {
    auto* group = new QGroupBox(parent);
    group->setObjectName(QString::fromLatin1(name));
    group->setGeometry(rect);
    group->lower();
    return group;
}

}  // namespace

QString ControlName(int id) { return QStringLiteral("IDC_%1").arg(id); }

// ---------------------------------------------------------------------------------------------
// About box

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About Kestrove"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(DialogFont(ABOUT_FONT_POINTS));
    const DialogUnits du(font());
    setFixedSize(du.Size(170, 62));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    icon->setGeometry(du.X(14), du.Y(14), 32, 32);

    auto* text = StaticLabel(this, "aboutText", QStringLiteral("Kestrove, Version 1.0"), du.Rect(42, 14, 114, 8));
    text->setMinimumHeight(text->sizeHint().height());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(du.Rect(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// ---------------------------------------------------------------------------------------------
// Main window

CKestroveDlg::CKestroveDlg(HidPlatform& platform, std::string settingsPath, QWidget* parent)
    : QDialog(parent),
      m_hIcon(ApplicationIcon()),
      m_device(platform),
      m_settingsPath(std::move(settingsPath)),
      // A finished worker posts an event here; the window joins it before it goes, so the event reaches a
      // live window.
      m_workers(
          [this] {
              QMetaObject::invokeMethod(
                  this, [this] { OnWorkerEnded(); }, Qt::QueuedConnection);
          },
          [this](std::function<void()> body) { return StartThread(std::move(body)); }) {
    setObjectName(QStringLiteral("CKestroveDlg"));
    // Caption with the close box, no minimise or maximise box, fixed size, a window of its own.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(DialogFont(DIALOG_FONT_POINTS));
    const DialogUnits du(font());
    setFixedSize(du.Size(296, 184));
    CreateControls(du);
}

void CKestroveDlg::CreateControls(const DialogUnits& du) {
    // In the order of the window's template, which is also the keyboard order.
    m_pOk = Control(new QPushButton(QStringLiteral("OK")), IDOK_BUTTON, this, du.Rect(83, 170, 50, 14));
    m_pOk->setDefault(true);
    m_pOk->hide();
    // The default button is hidden: Enter outside a push button reaches it and does nothing.
    connect(m_pOk, &QPushButton::clicked, this, [] {});

    m_pCancel = Control(new QPushButton(QStringLiteral("Cancel")), IDCANCEL_BUTTON, this, du.Rect(134, 170, 50, 14));
    m_pCancel->hide();
    connect(m_pCancel, &QPushButton::clicked, this, &CKestroveDlg::reject);

    StaticLabel(this, "fileLabel", QStringLiteral("New firmware hex file:"), du.Rect(11, 14, 118, 8));

    m_pUpgrade = Control(new QPushButton(QStringLiteral("Upgrade")), IDC_UPGRADE, this, du.Rect(203, 148, 70, 26));
    connect(m_pUpgrade, &QPushButton::clicked, this, &CKestroveDlg::OnUpgrade);

    m_pPath = Control(new QLineEdit, IDC_FIRMWARE_PATH, this, du.Rect(11, 29, 79, 14));
    m_pPath->installEventFilter(this);  // a dropped file takes the whole field, as on the rest of the window
    setAcceptDrops(true);

    m_pBrowse = Control(new QPushButton(QStringLiteral("Browse...")), IDC_BROWSE, this, du.Rect(94, 28, 42, 14));
    connect(m_pBrowse, &QPushButton::clicked, this, &CKestroveDlg::OnBrowse);

    m_pLog = Control(new QListView, IDC_LOG, this, du.Rect(7, 85, 279, 59));
    m_pLogModel = new CActivityLogModel(m_pLog);
    m_pLog->setModel(m_pLogModel);
    m_pLog->setUniformItemSizes(true);
    m_pLog->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pLog->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pLog->setTextElideMode(Qt::ElideNone);
    m_pLog->setWordWrap(false);
    connect(m_pLogModel, &CActivityLogModel::LinesShown, m_pLog, &QListView::scrollToBottom);

    m_pProgress = Control(new QProgressBar, IDC_PROGRESS, this, du.Rect(7, 67, 279, 14));
    m_pProgress->setTextVisible(false);

    // The status line's font is taller than its 9 units: the line may use the free space between the
    // connection text above it (bottom at 54 units) and the progress bar below it (top at 67 units).
    QRect statusRect = du.Rect(7, 56, 219, 9);
    const int statusCell = QFontMetrics(StatusFont()).height();
    statusRect.setBottom(std::max(statusRect.bottom(), du.Y(67) - 1));
    if (statusRect.height() < statusCell) statusRect.setTop(std::max(du.Y(54), statusRect.bottom() + 1 - statusCell));
    m_pStatus = Control(new QLabel(QStringLiteral("Status")), IDC_STATUS, this, statusRect);
    m_pStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_pConnectionText =
        Control(new QLabel(QStringLiteral("No Connection!")), IDC_CONNECTION_TEXT, this, du.Rect(213, 46, 61, 8));
    m_pConnectionText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    // The picture is shown centred on its box at its own size, also where that is a little larger.
    QRect pictureRect = du.Rect(211, 10, 78, 36);
    const QPoint pictureCentre = pictureRect.center();
    pictureRect.setSize(pictureRect.size().expandedTo(IndicatorPicture(false, QSize(4096, 4096)).size()));
    pictureRect.moveCenter(pictureCentre);
    m_pConnectionPicture = Control(new QLabel, IDC_CONNECTION_PICTURE, this, pictureRect);
    m_pConnectionPicture->setAlignment(Qt::AlignCenter);
    m_pConnectionPicture->setPixmap(IndicatorPicture(false, m_pConnectionPicture->size()));

    GroupFrame(this, "fileGroup", du.Rect(7, 3, 132, 49));

    m_pTest = Control(new QPushButton(QStringLiteral("Test")), IDC_TEST, this, du.Rect(136, 151, 50, 14));
    m_pTest->hide();
    connect(m_pTest, &QPushButton::clicked, this, &CKestroveDlg::OnTest);

    StaticLabel(this, "currentLabel", QStringLiteral("Current Ver:"), du.Rect(150, 7, 38, 8));
    StaticLabel(this, "formerLabel", QStringLiteral("Former Ver:"), du.Rect(150, 31, 38, 8));

    m_pCurrentVersion = Control(new QLabel, IDC_CURRENT_VERSION, this, du.Rect(150, 17, 51, 8));
    m_pFormerVersion = Control(new QLabel, IDC_FORMER_VERSION, this, du.Rect(150, 41, 50, 8));
    for (QLabel* field : {m_pCurrentVersion, m_pFormerVersion}) {
        field->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        field->setLineWidth(1);
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

    GroupFrame(this, "versionGroup", du.Rect(144, 3, 61, 49));

    // Keyboard order of the visible controls: Upgrade, path, Browse, log.
    setTabOrder(m_pUpgrade, m_pPath);
    setTabOrder(m_pPath, m_pBrowse);
    setTabOrder(m_pBrowse, m_pLog);
}

CKestroveDlg::~CKestroveDlg() {
    // No worker may outlive the window and its device record: wait, serving their calls meanwhile.
    m_bDestroying = true;
    m_bCloseRequested = true;
    WaitForWorkers();
    for (auto& timer : m_timers) timer.second->stop();
}

bool CKestroveDlg::OnInitDialog() {
    // The window's context menu: Save Log..., Close, and the About item last, after a separator.
    m_pSystemMenu = new QMenu(this);
    m_pSystemMenu->setObjectName(QStringLiteral("systemMenu"));
    QAction* saveLog = m_pSystemMenu->addAction(QStringLiteral("Save Log..."));
    saveLog->setObjectName(QStringLiteral("saveLog"));
    connect(saveLog, &QAction::triggered, this, &CKestroveDlg::OnSaveLog);
    m_pSystemMenu->addSeparator();
    QAction* close = m_pSystemMenu->addAction(QStringLiteral("&Close"));
    close->setShortcut(QKeySequence(QStringLiteral("Alt+F4")));
    connect(close, &QAction::triggered, this, &CKestroveDlg::reject);
    const QString aboutText = QString::fromUtf8(ABOUT_MENU_TEXT);
    if (!aboutText.isEmpty()) {
        m_pSystemMenu->addSeparator();
        QAction* about = m_pSystemMenu->addAction(aboutText);
        about->setData(IDM_ABOUTBOX);
        connect(about, &QAction::triggered, this, &CKestroveDlg::OnAbout);
    }

    setWindowIcon(m_hIcon);

    m_pProgress->setRange(0, 1000);
    m_pProgress->setValue(0);

    m_pStatus->setFont(StatusFont());

    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
    std::string settingsProblem;
    if (!ReadSettings(m_settingsPath, vendorId, productId, usagePage, usage, settingsProblem)) {
        std::fprintf(stderr, "%s: %s\n", m_settingsPath.c_str(), settingsProblem.c_str());
        QMessageBox box(QMessageBox::NoIcon, ApplicationName(), QString::fromUtf8(SETTINGS_FAILURE_MESSAGE),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("settingsFailure"));
        box.exec();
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

    setWindowTitle(QString::fromUtf8(WINDOW_TITLE));

    CheckConnection(*this, 1);
    LogWhenDeviceInUse(*this);
    RegisterHidNotification(*this);
    return true;
}

template <typename F>
void CKestroveDlg::OnWindowThread(F&& f) {
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    // Queued calls are also served by the modal loops of the About box, the file dialog and menus.
    QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

void CKestroveDlg::AddLogLine(const std::string& line) {
    OnWindowThread([this, &line] { m_pLogModel->AddLine(line); });
}

void CKestroveDlg::SetStatusText(const std::string& text) {
    OnWindowThread([this, &text] { m_pStatus->setText(FromUtf8(text)); });
}

void CKestroveDlg::EnableUpgrade(bool enabled) {
    OnWindowThread([this, enabled] { m_pUpgrade->setEnabled(enabled); });
}

void CKestroveDlg::ShowConnectionIndicator(bool connected, const std::string& text) {
    OnWindowThread([this, connected, &text] {
        m_pConnectionPicture->setPixmap(IndicatorPicture(connected, m_pConnectionPicture->size()));
        m_pConnectionPicture->setProperty("connected", connected);
        m_pConnectionText->setText(FromUtf8(text));
    });
}

void CKestroveDlg::SetVersionTexts(const std::string& current, const std::string& former) {
    OnWindowThread([this, &current, &former] {
        m_pCurrentVersion->setText(FromUtf8(current));
        m_pFormerVersion->setText(FromUtf8(former));
    });
}

std::string CKestroveDlg::GetFirmwarePath() {
    std::string path;
    OnWindowThread([this, &path] { path = QFile::encodeName(m_pPath->text()).toStdString(); });
    return path;
}

void CKestroveDlg::SetProgressRange(uint32_t wParam) {
    OnWindowThread([this, wParam] {
        const int maximum = static_cast<int>(wParam & 0xFFFF);
        const int position = m_pProgress->value();
        // A range of 0..0 would turn the bar into a busy indicator; it shows an empty bar instead.
        m_pProgress->setRange(0, std::max(maximum, 1));
        // The position stays where it was, held inside the new range.
        m_pProgress->setValue(maximum == 0 ? 0 : std::clamp(position, 0, maximum));
    });
}

void CKestroveDlg::SetProgressPos(uint32_t wParam) {
    OnWindowThread([this, wParam] {
        // As a progress bar does: a position outside the range is held at its nearer end.
        const int position = static_cast<int>(static_cast<int32_t>(wParam));
        m_pProgress->setValue(std::clamp(position, m_pProgress->minimum(), m_pProgress->maximum()));
    });
}

void CKestroveDlg::PostHidConnection(uint32_t wParam) {
    QMetaObject::invokeMethod(
        this, [this, wParam] { OnHidConnection(*this, wParam); }, Qt::QueuedConnection);
}

void CKestroveDlg::SetTimer(unsigned id, unsigned periodMs) {
    OnWindowThread([this, id, periodMs] {
        QTimer*& timer = m_timers[id];
        if (!timer) {
            timer = new QTimer(this);
            timer->setObjectName(QStringLiteral("timer%1").arg(id));
            connect(timer, &QTimer::timeout, this, [this] { OnTimer(*this); });
        }
        timer->start(static_cast<int>(std::min<unsigned>(periodMs, INT_MAX)));
    });
}

void CKestroveDlg::KillTimer(unsigned id) {
    OnWindowThread([this, id] {
        const auto found = m_timers.find(id);
        if (found != m_timers.end()) found->second->stop();
    });
}

void CKestroveDlg::BringToFront() {
    OnWindowThread([this] {
        raise();
        activateWindow();
    });
}

std::thread CKestroveDlg::StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

void CKestroveDlg::StartWorker(WorkerEntry entry) {
    std::error_code refused;
    OnWindowThread([this, entry, &refused] {
        m_workers.JoinFinished();
        if (m_bCloseRequested) return;  // the window is closing: no new work
        refused = m_workers.Start(entry, *this);
    });
    if (refused) OnWorkerNotStarted(*this, entry, refused);
}

void CKestroveDlg::WatchDeviceBroadcasts(int fd) {
    OnWindowThread([this, fd] {
        if (fd < 0) return;
        delete m_pBroadcasts;
        m_pBroadcasts = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_pBroadcasts, &QSocketNotifier::activated, this, [this] {
            for (const DeviceBroadcast& broadcast : m_device.Platform().TakeBroadcasts())
                OnDeviceChange(*this, broadcast);
        });
    });
}

size_t CKestroveDlg::RunningWorkers() const { return m_workers.Running(); }

void CKestroveDlg::OnWorkerEnded() {
    if (m_workers.JoinFinished() != 0) return;
    if (m_pWaitLoop) m_pWaitLoop->quit();
    if (m_bCloseRequested && !m_bDestroying) QDialog::reject();
}

void CKestroveDlg::WaitForWorkers() {
    if (m_workers.JoinFinished() == 0) return;
    // Each worker's end posts an event here; the blocking calls of the others are served meanwhile.
    QEventLoop loop;
    m_pWaitLoop = &loop;
    while (m_workers.JoinFinished() != 0)
        loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    m_pWaitLoop = nullptr;
}

bool CKestroveDlg::UpgradeRunning() const { return m_workers.Running(UpgradeWorker); }

void CKestroveDlg::reject() {
    m_workers.JoinFinished();
    // Closing now would take the upgrade's result with the window, and the device may be half written.
    if (UpgradeRunning()) {
        AppendLog(*this, CLOSE_REFUSED_DURING_UPGRADE, 1);
        return;
    }
    m_bCloseRequested = true;
    // The information workers are short: the window closes when the last one ends.
    if (m_workers.JoinFinished() == 0) QDialog::reject();
}

void CKestroveDlg::OnBrowse() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("browseDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("hex file(*.hex)"), QStringLiteral("All Files(*.*)")});
    dialog.selectNameFilter(QStringLiteral("hex file(*.hex)"));
    dialog.setDefaultSuffix(QStringLiteral("hex"));
    const QString folder = RememberedFirmwareFolder();
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty()) ChooseFirmwareFile(QFileInfo(files.first()).absoluteFilePath());
}

void CKestroveDlg::ChooseFirmwareFile(const QString& path) {
    m_pPath->setText(path);
    QString problem;
    if (!RememberFirmwareFolder(path, problem))
        std::fprintf(stderr, "kestrove: the firmware file's folder is not remembered: %s\n", qPrintable(problem));
}

void CKestroveDlg::OnFileDrag(QDropEvent* event) {
    // Taken only while Browse could be used, and never as a move: the file stays where it is.
    const QString file = m_pBrowse->isEnabled() ? DroppedFirmwareFile(event->mimeData()) : QString();
    Qt::DropAction action = Qt::IgnoreAction;
    if (event->possibleActions() & Qt::CopyAction)
        action = Qt::CopyAction;
    else if (event->possibleActions() & Qt::LinkAction)
        action = Qt::LinkAction;
    if (file.isEmpty() || action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
    if (event->type() == QEvent::Drop) ChooseFirmwareFile(file);
}

void CKestroveDlg::dragEnterEvent(QDragEnterEvent* event) { OnFileDrag(event); }

void CKestroveDlg::dragMoveEvent(QDragMoveEvent* event) { OnFileDrag(event); }

void CKestroveDlg::dropEvent(QDropEvent* event) { OnFileDrag(event); }

bool CKestroveDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_pPath && (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop)) {
        auto* drag = static_cast<QDropEvent*>(event);
        // Files are the window's; plain text is still the field's own to drop.
        if (drag->mimeData() && drag->mimeData()->hasUrls()) {
            OnFileDrag(drag);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString CKestroveDlg::ChooseLogFile() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("saveLogDialog"));
    dialog.setWindowTitle(QStringLiteral("Save Log"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("log file(*.log)"), QStringLiteral("All Files(*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("log"));
    dialog.selectFile(QStringLiteral("kestrove.log"));
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void CKestroveDlg::OnSaveLog() {
    const QString path = ChooseLogFile();
    if (path.isEmpty()) return;
    m_pLogModel->ShowPendingLines();  // the file holds what the list shows
    QString reason;
    if (!SaveLogFile(*m_pLogModel, path, reason))
        AppendLog(*this, "Unable to save the log to " + path.toStdString() + ": " + reason.toStdString(), 1);
}

void CKestroveDlg::OnUpgrade() { OnUpgradeCommand(*this); }

void CKestroveDlg::OnTest() { RunImageTest(*this); }

void CKestroveDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CKestroveDlg::contextMenuEvent(QContextMenuEvent* event) {
    if (!m_pSystemMenu) return;
    m_pSystemMenu->exec(event->globalPos());
}

}  // namespace kestrove
