// SPDX-License-Identifier: MIT
// The window's operations for workers, its commands, its keys and the activity log, on the real window.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/activity_log_model.h"
#include "app/main_window.h"
#include "emulator/emulated_platform.h"
#include "shell/activity_log.h"
#include "shell/process_state.h"
#include "tests/qt/window_test_support.h"
#include "tests/support/hex_records.h"

namespace kestrove {
namespace {

// Runs the real dialog on an emulated platform and checks what its controls and log show. The
// test's own thread is the window thread: calls made on workers take effect there, so a test keeps
// its events running with ProcessEventsUntil, a modal loop or the window's own shutdown, and joins
// a thread it made itself after that. Lines are counted by the model at once, but reach the list
// in batches, so tests that look at the list wait until no lines are pending. The closing tests
// steer their worker through atomics shared by the whole process.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // WorkerBusy and InfoRetryCount live outside the window and outlast it, so the reset comes
        // before a window is built and again after it is gone.
        ResetProcessState();
        ASSERT_TRUE(dir.Ok());
        window = std::make_unique<CKestroveDlg>(platform, dir.Write("setting.ini", VALID_SETTINGS));
        ASSERT_TRUE(window->OnInitDialog());
        window->show();
    }
    void TearDown() override {
        // The window goes first, so that nothing of it is still running when the process state is
        // reset.
        window.reset();
        ResetProcessState();
    }

    // Runs body on a thread of its own while the window thread serves its calls.
    void OnWorkerThread(const std::function<void()>& body) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            body();
            // The flag is set before the wake-up, so a window thread roused by it finds the
            // condition already true.
            done = true;
            WakeWindowThread();
        });
        // Events are served until the body is done, and the join comes after. Joining first would
        // deadlock: the worker would wait for the window thread to carry out its call while the
        // window thread waited for the worker.
        ProcessEventsUntil([&] { return done.load(); });
        worker.join();
    }

    QPushButton* Upgrade() { return ControlById<QPushButton>(*window, IDC_UPGRADE); }
    QLineEdit* Path() { return ControlById<QLineEdit>(*window, IDC_FIRMWARE_PATH); }
    QListView* Log() { return ControlById<QListView>(*window, IDC_LOG); }
    QProgressBar* Progress() { return ControlById<QProgressBar>(*window, IDC_PROGRESS); }

    // Members are destroyed in reverse order, so the window would go before the platform and the
    // folder it was built on.
    TempDir dir;
    EmulatedPlatform platform;
    std::unique_ptr<CKestroveDlg> window;
};

// The flag is compared with exactly 1, not tested for being non-zero: 2 and -1 give a bare line
// just as 0 does. An empty text still makes a line, which then holds the prefix alone or nothing.
TEST_F(Window, LogLineHasTheTimePrefixOnlyWhenWithTimeIsOne) {
    struct Case {
        int withTime;
        std::string text;
        bool prefixed;
    } cases[] = {
        {1, "Device connected!", true},
        {0, "Device connected!", false},
        {2, "Device connected!", false},
        {-1, "Device connected!", false},
        {1, "", true},
        {0, "", false},
        {1, "Please select a hex file first!\n", true},
    };
    for (const auto& c : cases) {
        const size_t before = window->LogModel().LineCount();
        AppendLog(*window, c.text, c.withTime);
        const auto lines = LogLines(*window);
        ASSERT_EQ(lines.size(), before + 1);
        if (c.prefixed) {
            EXPECT_TRUE(HasTimePrefix(lines.back())) << c.withTime;
            // The prefix is 11 characters long: eight for a time such as 12:00:00 and three
            // spaces.
            EXPECT_EQ(lines.back().substr(11), c.text);
        } else {
            EXPECT_EQ(lines.back(), c.text) << c.withTime;
        }
    }
    // The line feed stays in the line, and the list shows the line on one row.
    ProcessEventsUntil([&] { return !window->LogModel().HasPendingLines(); });
    const CActivityLogModel& model = window->LogModel();
    ASSERT_EQ(static_cast<size_t>(model.rowCount()), model.LineCount());
    const QModelIndex last = model.index(model.rowCount() - 1);
    // The last case in the table ends in a line feed, so the last row is the one to examine.
    // Reordering the cases would break this check.
    EXPECT_EQ(model.data(last, CActivityLogModel::LineRole).toByteArray().right(1), QByteArray("\n"));
    EXPECT_FALSE(model.data(last, Qt::DisplayRole).toString().contains(QLatin1Char('\n')));
}

TEST_F(Window, LogFollowsTheNewestLineAndNeverScrollsSideways) {
    const std::string wide(400, 'W');
    for (int i = 0; i < 3000; ++i) AppendLog(*window, i == 1500 ? wide : "line " + std::to_string(i), 1);
    // Lines added faster than the screen refreshes reach the list in a batch, at the next refresh.
    ProcessEventsUntil([&] { return !window->LogModel().HasPendingLines(); });
    // Rows in the model are not yet a finished layout. This extra pass lets the view handle its
    // posted events before positions and scroll bars are read.
    QCoreApplication::processEvents();
    QListView* log = Log();
    ASSERT_EQ(log->model()->rowCount(), 3000);
    const QModelIndex last = log->model()->index(2999, 0);
    EXPECT_TRUE(log->viewport()->rect().intersects(log->visualRect(last))) << "newest line in view";
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    EXPECT_FALSE(log->horizontalScrollBar()->isVisible());
    EXPECT_EQ(LogTexts(*window)[1500], wide);
    EXPECT_EQ(LogTexts(*window)[2999], "line 2999");
}

TEST_F(Window, WorkerCallsAreDoneWhenTheyReturn) {
    Path()->setText(QStringLiteral("/tmp/fw.hex"));
    // Failures are gathered as text on the worker and judged after the join, so that the
    // assertions themselves run on the test's thread.
    std::vector<std::string> failures;
    OnWorkerThread([&] {
        // Each call has taken effect on the window thread by the time it returns.
        for (int i = 0; i < 50; ++i) {
            const size_t before = window->LogModel().LineCount();
            AppendLog(*window, "worker line " + std::to_string(i), 1);
            // The count is read straight after the call, with no waiting. A call that merely
            // queued its line could return with the count still at its old value.
            if (window->LogModel().LineCount() != before + 1) failures.push_back("log " + std::to_string(i));
        }
        window->SetStatusText("Step 3");
        if (ControlById<QLabel>(*window, IDC_STATUS)->text() != "Step 3") failures.push_back("status");
        window->EnableUpgrade(true);
        if (!Upgrade()->isEnabled()) failures.push_back("enable");
        window->ShowConnectionIndicator(true, "Connected!");
        if (ControlById<QLabel>(*window, IDC_CONNECTION_TEXT)->text() != "Connected!") failures.push_back("indicator");
        window->SetVersionTexts("101 20260101", "100 20250101");
        if (ControlById<QLabel>(*window, IDC_CURRENT_VERSION)->text() != "101 20260101" ||
            ControlById<QLabel>(*window, IDC_FORMER_VERSION)->text() != "100 20250101")
            failures.push_back("versions");
        window->SetProgressRange(2000);
        window->SetProgressPos(1234);
        if (Progress()->maximum() != 2000 || Progress()->value() != 1234) failures.push_back("progress");
        if (window->GetFirmwarePath() != "/tmp/fw.hex") failures.push_back("path");
    });
    // The message part runs just when the expectation fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(ControlById<QLabel>(*window, IDC_CONNECTION_PICTURE)->property("connected").toBool());
}

TEST_F(Window, LinesOfEachThreadKeepTheirOrder) {
    constexpr int THREADS = 4, kLines = 500;
    // Counts the threads still appending. The window thread serves calls until it reaches 0, after
    // which no thread can be stuck in a call and the joins below return.
    std::atomic<int> running{THREADS};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) AppendLog(*window, std::to_string(t) + " " + std::to_string(i), 0);
            --running;
            WakeWindowThread();
        });
    ProcessEventsUntil([&] { return running.load() == 0; });
    for (auto& t : threads) t.join();

    const auto lines = LogLines(*window);
    ASSERT_EQ(lines.size(), size_t(THREADS * kLines));
    // Holds the number expected next from each thread. Lines of different threads may mix freely:
    // "2 0", "0 0", "2 1" passes, while "2 1" ahead of "2 0" fails.
    std::vector<int> next(THREADS, 0);
    for (const auto& line : lines) {
        const int t = std::stoi(line.substr(0, line.find(' ')));
        const int i = std::stoi(line.substr(line.find(' ') + 1));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
}

// The range is cut to its low sixteen bits: 66536 becomes 1000 and 0x12345678 becomes 0x5678. The
// position is treated differently, as a signed number held inside the range. Cut the same way,
// 0xFFFFFFFF would be 65535 and end at 1000, yet it must end at 0.
TEST_F(Window, ProgressRangeTakesTheLowSixteenBits) {
    struct Case {
        uint32_t range;
        uint32_t pos;
        int maximum;
        int value;
    } cases[] = {
        {65536 + 1000, 500, 1000, 500},       {1000, 1000, 1000, 1000},
        {0x12345678, 0x5678, 0x5678, 0x5678}, {1000, 5000, 1000, 1000},  // past the end: held at the end
        {1000, 0xFFFFFFFF, 1000, 0},                                     // -1: held at the start
    };
    for (const auto& c : cases) {
        OnWorkerThread([&] {
            window->SetProgressRange(c.range);
            window->SetProgressPos(c.pos);
        });
        EXPECT_EQ(Progress()->minimum(), 0);
        EXPECT_EQ(Progress()->maximum(), c.maximum) << c.range;
        EXPECT_EQ(Progress()->value(), c.value) << c.pos;
    }
    // A new range keeps the position, held inside the range.
    window->SetProgressRange(1000);
    window->SetProgressPos(700);
    window->SetProgressRange(2000);
    EXPECT_EQ(Progress()->value(), 700);
    window->SetProgressRange(300);
    EXPECT_EQ(Progress()->value(), 300);
    // A range of 0 (65536) shows an empty bar, not a busy one.
    window->SetProgressRange(65536);
    // Qt draws a busy bar when minimum and maximum are both 0, so the maximum has to stay above
    // the minimum even for an empty range.
    EXPECT_GT(Progress()->maximum(), Progress()->minimum());
    EXPECT_EQ(Progress()->value(), 0);
}

TEST_F(Window, CallsLandWhileTheAboutBoxIsOpen) {
    std::thread worker;
    std::atomic<bool> workerDone{false};
    // The hook has to exist before OnAbout is called, since that call does not return while the
    // box is open. Starting the worker from the hook makes sure its calls arrive during the box's
    // own event loop.
    OnShow onAbout(IsA<CAboutDlg>(), [&](QWidget* about) {
        // The closing step runs later from the event queue. A QPointer turns null if the box has
        // been destroyed by then, where a plain pointer would dangle.
        QPointer<QWidget> box(about);
        // The box pointer is captured by copy because the callback's local variable is gone long
        // before the thread ends.
        worker = std::thread([&, box] {
            AppendLog(*window, "while the About box is open", 1);
            window->SetStatusText("still here");
            workerDone = true;
            // The box closes only after the worker's calls came back.
            QMetaObject::invokeMethod(
                qApp,
                [box] {
                    if (box) box->close();
                },
                Qt::QueuedConnection);
        });
    });
    window->OnAbout();  // modal: returns when the worker has closed the box
    worker.join();
    EXPECT_TRUE(workerDone);
    EXPECT_EQ(LogTexts(*window), std::vector<std::string>{"while the About box is open"});
    EXPECT_EQ(ControlById<QLabel>(*window, IDC_STATUS)->text().toStdString(), "still here");
}

TEST_F(Window, CallsLandWhileTheMenuIsOpen) {
    std::thread worker;
    // Same arrangement as with the About box: the hook is in place before the event is sent, and
    // the worker closes the menu through the queue, because widgets may be touched on the window
    // thread alone.
    OnShow onMenu(IsA<QMenu>(), [&](QWidget* menu) {
        QPointer<QWidget> open(menu);
        worker = std::thread([&, open] {
            AppendLog(*window, "while the menu is open", 1);
            QMetaObject::invokeMethod(
                qApp,
                [open] {
                    if (open) open->close();
                },
                Qt::QueuedConnection);
        });
    });
    // The event is built by hand and delivered directly, so the menu opens inside sendEvent and no
    // real mouse is needed.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(window.get(), &event);  // the menu's own loop runs until it closes
    worker.join();
    EXPECT_EQ(onMenu.Count(), 1);
    EXPECT_EQ(LogTexts(*window), std::vector<std::string>{"while the menu is open"});
}

TEST_F(Window, ConnectionMessageIsQueuedNotHandledInTheCall) {
    window->Device().m_bConnected = 0;
    window->Device().m_nDeviceCount = 0;
    window->PostHidConnection(0);
    // No events have been processed since the post, so nothing may be logged yet. The line appears
    // once the loop below runs.
    EXPECT_TRUE(LogLines(*window).empty());
    ProcessEventsUntil([&] { return !LogLines(*window).empty(); });
    EXPECT_EQ(LogTexts(*window), std::vector<std::string>{"Device disconnected!"});
    EXPECT_EQ(ControlById<QLabel>(*window, IDC_CONNECTION_TEXT)->text().toStdString(), "No connection!");
}

TEST_F(Window, RetryTimerRunsEveryThreeSecondsUntilKilled) {
    // The timer is set from a worker on purpose: a QTimer has to be started and stopped on the
    // thread it lives in, so the window must carry the request over. KillTimer is tried the same
    // way at the end.
    OnWorkerThread([&] { window->SetTimer(RETRY_TIMER_ID, RETRY_TIMER_PERIOD_MS); });
    auto* timer = window->findChild<QTimer*>(QStringLiteral("timer1"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3000);

    // A tick is OnTimer: it counts, and starts the information worker (which finds the flag taken).
    WorkerBusy = 1;
    // Firing the signal by name gives one tick at once instead of a wait of three seconds.
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(InfoRetryCount.load(), 1);
    // The information worker has to be gone before the flag is cleared. Cleared earlier, the flag
    // could be found free and the worker would go on to do its real work.
    ProcessEventsUntil([&] { return window->RunningWorkers() == 0; });
    WorkerBusy = 0;

    OnWorkerThread([&] { window->KillTimer(RETRY_TIMER_ID); });
    EXPECT_FALSE(timer->isActive());
}

TEST_F(Window, UpgradeLogsWhyItCannotStart) {
    const std::string select = "Please select a hex file first!\n";
    const std::string unable = "Unable to open hex file!\n";
    // A file that cannot be opened: one more line, with the file and the system's reason.
    struct Case {
        std::string path;
        std::string text;
        std::string why;
    } cases[] = {
        {"", select, ""},
        {"ab", select, ""},
        {dir.File("missing.hex"), unable, dir.File("missing.hex") + ": cannot read: No such file or directory"},
        {dir.Path(), unable, dir.Path() + ": cannot read: not a regular file"},
    };
    for (const auto& c : cases) {
        // A click on a disabled button does nothing, so the button is enabled anew for every case.
        window->EnableUpgrade(true);
        Path()->setText(QString::fromStdString(c.path));
        const size_t before = window->LogModel().LineCount();
        Upgrade()->click();
        const auto lines = LogLines(*window);
        // A case without a reason adds one line, a case with a reason adds two. The path "ab" is
        // refused with the same message as an empty one, before any attempt to open it is
        // reported.
        const size_t added = c.why.empty() ? 1 : 2;
        ASSERT_EQ(lines.size(), before + added) << c.path;
        EXPECT_TRUE(HasTimePrefix(lines[before]));
        EXPECT_EQ(lines[before].substr(11), c.text);
        if (!c.why.empty()) {
            EXPECT_EQ(lines.back().substr(11), c.why);
        }
        // A refused start must leave the user able to try again: the button stays enabled and no
        // worker is left running.
        EXPECT_TRUE(Upgrade()->isEnabled()) << c.path;
        EXPECT_EQ(window->RunningWorkers(), 0u) << c.path;
    }
}

TEST_F(Window, EnterDoesNothingAndEscCloses) {
    // With Upgrade enabled and an empty path, anything that pressed Upgrade would log a line.
    window->EnableUpgrade(true);
    for (QWidget* target :
         {static_cast<QWidget*>(Path()), static_cast<QWidget*>(Log()), static_cast<QWidget*>(window.get())}) {
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        EXPECT_TRUE(window->isVisible()) << target->objectName().toStdString();
    }
    // The OK button is clicked directly too, since its usual effect in a dialog is to accept and
    // close.
    ControlById<QPushButton>(*window, IDOK_BUTTON)->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(LogLines(*window).empty());

    // Enter on the focused Upgrade button presses it, as on any push button.
    QTest::keyClick(Upgrade(), Qt::Key_Return);
    EXPECT_EQ(LogTexts(*window), std::vector<std::string>{"Please select a hex file first!\n"});

    // The key goes to the path field, which leaves Esc to its parent, and so it reaches the dialog
    // and rejects it.
    QTest::keyClick(Path(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
}

TEST_F(Window, CloseBoxAndHiddenCancelClose) {
    window->close();
    EXPECT_FALSE(window->isVisible());
    // Closing hid the window without destroying it, so it can be shown again and the second way of
    // closing starts from a visible window.
    window->show();
    ControlById<QPushButton>(*window, IDCANCEL_BUTTON)->click();
    EXPECT_FALSE(window->isVisible());
}

// Builds the records whose results the Test command must report. The location 0x3C0 stands in the
// first record as the bytes C0 03 00 00, lowest first. The marker bytes 0x12 and 0x34 lie between
// the runs 1 to 5 and 5 to 1, and are reported as 0x1234. The last record puts 16 bytes at 0x7FF0,
// so the data ends at 0x7FF0 + 15 = 0x7FFF, which is the size the log line gives.
std::string GoodFirmware() {
    // Type-2 record at 0 (DS location 0x3C0), the identity marker 0x1234, data up to 0x7FFF.
    return DataRecord(0x0000, {0x02, 0x08, 0x00, 0xC0, 0x03, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00}) + "\n" +
           DataRecord(0x0100, {1, 2, 3, 4, 5, 0x12, 0x34, 5, 4, 3, 2, 1}) + "\n" +
           DataRecord(0x7FF0, std::vector<uint8_t>(16, 0x77)) + "\n:00000001FF\n";
}

TEST_F(Window, TestCommandLogsSizeAndIdentityOrTheFailure) {
    struct Case {
        std::string path;
        std::vector<std::string> texts;
    } cases[] = {
        {dir.Write("good.hex", GoodFirmware()), {"Bin file size need: 0x7FFF", "File ID: 0x1234"}},
        {dir.File("missing.hex"), {"Open *.hex file failed!"}},
    };
    auto* test = ControlById<QPushButton>(*window, IDC_TEST);
    ASSERT_NE(test, nullptr);
    // The button is hidden, but click() works on a hidden button as long as it is enabled, so the
    // command can still be driven from here.
    EXPECT_FALSE(test->isVisible());
    for (const auto& c : cases) {
        const size_t before = window->LogModel().LineCount();
        Path()->setText(QString::fromStdString(c.path));
        test->click();
        const auto lines = LogLines(*window);
        // The exact count matters as much as the texts: a good file gives two lines and a missing
        // one gives a single line, with no size or identity after it.
        ASSERT_EQ(lines.size(), before + c.texts.size()) << c.path;
        for (size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_TRUE(HasTimePrefix(lines[before + i]));
            EXPECT_EQ(lines[before + i].substr(11), c.texts[i]);
        }
    }
}

TEST_F(Window, BrowseOffersHexFilesAndFillsThePath) {
    const std::string file = dir.Write("new.hex", GoodFirmware());
    QStringList filters;
    QString selectedFilter, suffix;
    // The dialog is modal, so everything about it is read and done in this hook, and the copies
    // are compared after OnBrowse returns. The cast is sound because the hook accepts QFileDialog
    // widgets alone.
    OnShow pick(IsA<QFileDialog>(), [&](QWidget* widget) {
        auto* dialog = static_cast<QFileDialog*>(widget);
        filters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        suffix = dialog->defaultSuffix();
        dialog->selectFile(QString::fromStdString(file));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object
        // system.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    window->OnBrowse();
    EXPECT_EQ(filters, (QStringList{"hex file(*.hex)", "All Files(*.*)"}));
    EXPECT_EQ(selectedFilter, "hex file(*.hex)");
    EXPECT_EQ(suffix, "hex");
    EXPECT_EQ(Path()->text().toStdString(), file);
    EXPECT_TRUE(LogLines(*window).empty()) << "Browse logs nothing";
}

TEST_F(Window, BrowseCancelledChangesNothing) {
    Path()->setText(QStringLiteral("kept.hex"));
    OnShow cancel(IsA<QFileDialog>(), [](QWidget* dialog) { static_cast<QFileDialog*>(dialog)->reject(); });
    window->OnBrowse();
    EXPECT_EQ(cancel.Count(), 1);
    EXPECT_EQ(Path()->text(), "kept.hex");
}

// ---- Closing while a worker runs ------------------------------------------------------------

std::atomic<bool> releaseWorker{false};
// Goes up after AppendLog has returned, so a count above 3 proves that at least four calls were
// served by the window thread.
std::atomic<int> workerLines{0};
std::atomic<bool> workerFinished{false};

// Logs until released, then goes on using the window and its device record a while.
void HeldWorker(MainWindowOps& window) {
    // Every round waits for the window thread inside AppendLog, so the loop runs no faster than
    // its calls are served.
    while (!releaseWorker) {
        AppendLog(window, "working", 1);
        ++workerLines;
    }
    for (int i = 0; i < 200; ++i) {
        window.SetProgressPos(static_cast<uint32_t>(i));
        AppendLog(window, "finishing", 1);
        // Reads a field of the window's device record, which therefore has to outlive the worker,
        // like the window itself.
        window.Device().m_nDeviceCount.load();
    }
    // Set last, so that true means a worker got through all 200 closing rounds.
    workerFinished = true;
}

// Adds a fresh start for the shared atomics, which keep their values from one test to the next.
// With releaseWorker still true, HeldWorker would skip its first loop and the waits on workerLines
// would see no progress.
class Closing : public Window {
protected:
    void SetUp() override {
        Window::SetUp();
        releaseWorker = false;
        workerLines = 0;
        workerFinished = false;
    }
};

TEST_F(Closing, WaitsForTheWorkerThenCloses) {
    window->StartWorker(HeldWorker);
    ProcessEventsUntil([] { return workerLines.load() > 3; });

    window->close();  // the close box
    EXPECT_TRUE(window->isVisible()) << "a running worker keeps the window open";
    EXPECT_TRUE(window->CloseRequested());
    window->StartWorker(HeldWorker);  // nothing new starts once closing was asked for
    EXPECT_EQ(window->RunningWorkers(), 1u);

    // A window that stopped serving calls after the close request would leave the worker blocked
    // inside AppendLog.
    ProcessEventsUntil([] { return workerLines.load() > 10; });  // its calls are still served
    // The release has to come before the wait for closing, because the window stays open until its
    // worker has ended.
    releaseWorker = true;
    ProcessEventsUntil([&] { return !window->isVisible(); });
    EXPECT_TRUE(workerFinished);
    EXPECT_EQ(window->RunningWorkers(), 0u);
    // The window is hidden, not destroyed, so its log can still be read. The worker's final line
    // is also the last one: closing adds none.
    EXPECT_EQ(LogTexts(*window).back(), "finishing");
}

TEST_F(Closing, DestroyingTheWindowWaitsForItsWorkers) {
    window->StartWorker(HeldWorker);
    window->StartWorker(HeldWorker);  // a second one (in the program WorkerBusy would stop it at once)
    ProcessEventsUntil([] { return workerLines.load() > 3; });
    // The release must come before the reset. The destructor waits for the workers, and without
    // the release they would keep looping and it would not return.
    releaseWorker = true;
    window.reset();  // serves the workers' calls until both have ended
    EXPECT_TRUE(workerFinished);
}

TEST_F(Closing, WorkerStartedFromAWorkerRunsOnTheWindowsList) {
    // Released in advance, so HeldWorker goes straight to its 200 closing rounds.
    releaseWorker = true;
    OnWorkerThread([&] { window->StartWorker(HeldWorker); });
    // OnWorkerThread joins its own thread, not the worker started from it. That one is counted by
    // the window, so its end is awaited through RunningWorkers.
    ProcessEventsUntil([&] { return window->RunningWorkers() == 0; });
    EXPECT_TRUE(workerFinished);
}

}  // namespace
}  // namespace kestrove
