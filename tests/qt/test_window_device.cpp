// SPDX-License-Identifier: MIT
// The window with an emulated device: the connection check at start, arrival and removal through the
// platform's broadcasts, and a whole upgrade started with the Upgrade button.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <QTest>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "app/main_window.h"
#include "devinfo/device_info.h"
#include "emulator/device_firmware.h"
#include "emulator/emulated_rig.h"
#include "handlers/window_commands.h"
#include "protocol/commands.h"
#include "shell/process_state.h"
#include "tests/qt/window_test_support.h"
#include "tests/support/return_before_timer.h"

namespace kestrove {
namespace {

// The lines an information query logs, compared as a whole by the tests through InformationBlock.
// The version entry must keep its trailing blank: its length decides where the logged version line
// is cut, so the number is compared in full and the build text not at all.
const std::vector<std::string> INFORMATION_BLOCK = {
    "============Device Information============",
    " Device Name: Kestrove Remote",
    " Version: 100 ",  // followed by the build text
    " Address: 112233445566",
    " Battery: 78%",
    "======================================",
};

// The information block's lines as logged, the version line cut after the number.
std::vector<std::string> InformationBlock(const std::vector<std::string>& texts, size_t from) {
    // Takes six lines at most. The min keeps the end inside a shorter log, so a block that was cut
    // off gives a failed comparison and not a read past the end. The caller must pass a from no
    // greater than texts.size().
    std::vector<std::string> block(texts.begin() + static_cast<long>(from),
                                   texts.begin() + static_cast<long>(std::min(texts.size(), from + 6)));
    if (block.size() > 2) block[2] = block[2].substr(0, INFORMATION_BLOCK[2].size());
    return block;
}

// Gives the index of the first line equal to text, or texts.size() when there is none. The tests
// rely on this: an index below the size means the line was logged, and one equal to the size means
// it was not. The whole line must match, not a part of it.
size_t Find(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<size_t>(std::find(texts.begin(), texts.end(), text) - texts.begin());
}

// Holds what each test needs: a settings file in a temporary folder, the rig and the window. A
// test calls MakeRig first and then BringUp, or builds its own window into the same member. The
// window is declared after the rig, so it is also destroyed first if TearDown has not done it.
class WithDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // UpgradeJustCompleted and WorkerBusy are globals of the process, so what one test leaves
        // there could reach the next. The reset runs before and after each test.
        ResetProcessState();
        ASSERT_TRUE(dir.Ok());
        settings = dir.Write("setting.ini", VALID_SETTINGS);
    }
    void TearDown() override {
        // The window goes before the state is reset and while its rig still exists.
        window.reset();
        ResetProcessState();
    }
    // The rig outlives the window that works through its platform.
    EmulatedRig& MakeRig(const RigOptions& options = RigOptions()) {
        // A second call would destroy the first rig, so it must not be made once a window uses
        // that rig's platform.
        rig_ = std::make_unique<EmulatedRig>(options);
        return *rig_;
    }
    void BringUp(EmulatedRig& rig) {
        window = std::make_unique<CKestroveDlg>(rig.platform, settings);
        // A failed ASSERT here returns from BringUp only; the calling test goes on with a window
        // that was not shown.
        ASSERT_TRUE(window->OnInitDialog());
        window->show();
    }
    void WaitForWorkers() {
        // Events must be processed while waiting: the workers' calls to the window are served by
        // this thread, and a plain blocking wait would leave a worker stuck.
        ProcessEventsUntil([&] { return window->RunningWorkers() == 0; });
    }
    std::string Text(int id) { return ControlById<QLabel>(*window, id)->text().toStdString(); }
    QPushButton* Upgrade() { return ControlById<QPushButton>(*window, IDC_UPGRADE); }

    TempDir dir;
    std::string settings;
    std::unique_ptr<EmulatedRig> rig_;
    std::unique_ptr<CKestroveDlg> window;
};

TEST_F(WithDevice, StartWithTheDeviceAttachedShowsItAndItsInformation) {
    EmulatedRig& rig = MakeRig();
    BringUp(rig);
    EXPECT_EQ(Text(IDC_CONNECTION_TEXT), "Connected!");
    EXPECT_TRUE(ControlById<QLabel>(*window, IDC_CONNECTION_PICTURE)->property("connected").toBool());
    EXPECT_TRUE(Upgrade()->isEnabled());
    WaitForWorkers();
    const auto texts = LogTexts(*window);
    // Index 0: the information block is the very first thing in the log.
    EXPECT_EQ(InformationBlock(texts, 0), INFORMATION_BLOCK);
    EXPECT_EQ(Find(texts, "Device connected!"), texts.size()) << "no connection line at start-up";
    for (const auto& line : LogLines(*window)) EXPECT_FALSE(HasTimePrefix(line)) << line;
}

TEST_F(WithDevice, ArrivalAndRemovalReachTheWindowThroughTheBroadcasts) {
    RigOptions options;
    // The rig starts with its device unplugged, so the later Reattach is a real arrival.
    options.attach = false;
    EmulatedRig& rig = MakeRig(options);
    BringUp(rig);
    EXPECT_EQ(Text(IDC_CONNECTION_TEXT), "No Connection!");
    EXPECT_FALSE(Upgrade()->isEnabled());
    // Puts in texts that the arrival has to remove; fields that were empty from the start would
    // prove nothing.
    window->SetVersionTexts("old", "older");

    ASSERT_TRUE(rig.platform.Reattach(rig.device));
    // Waiting for the workers alone could end at once, because none runs until the arrival has
    // been handled. So the block's last line is awaited first and the worker's end after it.
    ProcessEventsUntil([&] { return Find(LogTexts(*window), INFORMATION_BLOCK.back()) < LogTexts(*window).size(); });
    WaitForWorkers();
    auto texts = LogTexts(*window);
    const size_t connected = Find(texts, "Device connected!");
    ASSERT_LT(connected, texts.size());
    EXPECT_TRUE(HasTimePrefix(LogLines(*window)[connected]));
    EXPECT_EQ(InformationBlock(texts, connected + 1), INFORMATION_BLOCK);
    EXPECT_EQ(Text(IDC_CONNECTION_TEXT), "Connected!");
    EXPECT_TRUE(Upgrade()->isEnabled());
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "") << "a device connected in ordinary use empties the version fields";
    EXPECT_EQ(Text(IDC_FORMER_VERSION), "");

    // Fills the fields again, so that their being empty below is the removal's doing and not left
    // over from the arrival.
    window->SetVersionTexts("kept?", "no");
    ASSERT_TRUE(rig.platform.Detach(rig.device));
    ProcessEventsUntil([&] { return Find(LogTexts(*window), "Device disconnected!") < LogTexts(*window).size(); });
    // Spelled with a small c, unlike the text shown at start; the comparison is exact.
    EXPECT_EQ(Text(IDC_CONNECTION_TEXT), "No connection!");
    EXPECT_FALSE(ControlById<QLabel>(*window, IDC_CONNECTION_PICTURE)->property("connected").toBool());
    EXPECT_FALSE(Upgrade()->isEnabled());
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "");
    EXPECT_EQ(Text(IDC_FORMER_VERSION), "");
}

TEST_F(WithDevice, UpgradeButtonRunsAWholeUpgrade) {
    EmulatedRig& rig = MakeRig();
    BringUp(rig);
    // Lets the query made at start finish, so that the one worker counted after the click is the
    // upgrade's.
    WaitForWorkers();
    const std::string hex = dir.File("new.hex");
    ASSERT_TRUE(rig.WriteHex(hex));
    ControlById<QLineEdit>(*window, IDC_FIRMWARE_PATH)->setText(QString::fromStdString(hex));

    // The click runs its handler before it returns, so the disabled button and the running worker
    // can be checked before any event is processed.
    Upgrade()->click();
    EXPECT_FALSE(Upgrade()->isEnabled()) << "disabled while the upgrade runs";
    EXPECT_EQ(window->RunningWorkers(), 1u);
    WaitForWorkers();

    const auto texts = LogTexts(*window);
    EXPECT_LT(Find(texts, "Update Completed!"), texts.size());
    EXPECT_EQ(Text(IDC_STATUS), "Update Completed!");
    EXPECT_TRUE(rig.Boots(rig.options.fileVersion)) << "the device's memory boots the new firmware";
    EXPECT_EQ(UpgradeJustCompleted.load(), 1);
    // The timer is found by its object name. It must still be running after the upgrade, since its
    // 3000 ms runs ask the device for its new version.
    auto* timer = window->findChild<QTimer*>(QStringLiteral("timer1"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3000);
    auto* progress = ControlById<QProgressBar>(*window, IDC_PROGRESS);
    EXPECT_EQ(progress->value(), progress->maximum());
}

// A download or copy stopped part-way: the upgrade refuses the file before the device is written.
TEST_F(WithDevice, UpgradeButtonRefusesAFileCutShort) {
    EmulatedRig& rig = MakeRig();
    BringUp(rig);
    WaitForWorkers();
    // Every record of a hex file starts with a colon, so cutting at the last colon removes exactly
    // the final record and leaves text that ends with a line break.
    const std::string text = rig.hexText.substr(0, rig.hexText.rfind(':'));  // no end-of-file record
    const std::string hex = dir.Write("cut.hex", text);
    ControlById<QLineEdit>(*window, IDC_FIRMWARE_PATH)->setText(QString::fromStdString(hex));
    // Forgets the requests of the start-up query; what is listed below was sent after the click.
    rig.firmware->ClearRequests();

    Upgrade()->click();
    WaitForWorkers();

    const auto texts = LogTexts(*window);
    ASSERT_GE(texts.size(), 2u);
    const std::string last = std::to_string(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(texts[texts.size() - 2], "Error\xEF\xBC\x81Reading hex file failed!");
    EXPECT_EQ(texts.back(), hex + ": line " + last + ": no end-of-file record: the file is cut short");
    // Requests that only read are allowed; a write, an erase or a control command would mean the
    // device was touched before the file was checked.
    for (const DeviceRequest& r : rig.firmware->Requests())
        EXPECT_TRUE(r.command != CMD_WRITE_BLOCK && r.command != CMD_ERASE && r.command != CMD_CONTROL)
            << "command " << int(r.command);
    EXPECT_TRUE(rig.Boots(rig.options.runningVersion));
    EXPECT_TRUE(Upgrade()->isEnabled());
}

TEST_F(WithDevice, ADeviceRebootingOnItsNodeShowsItsNewVersion) {
    RigOptions options;
    // The device restarts without leaving its node, so no removal or arrival is broadcast and only
    // the retry timer can fetch the new version.
    options.rebootInPlace = true;
    EmulatedRig& rig = MakeRig(options);
    BringUp(rig);
    WaitForWorkers();
    const std::string hex = dir.File("new.hex");
    ASSERT_TRUE(rig.WriteHex(hex));
    ControlById<QLineEdit>(*window, IDC_FIRMWARE_PATH)->setText(QString::fromStdString(hex));
    Upgrade()->click();
    WaitForWorkers();
    ASSERT_LT(Find(LogTexts(*window), "Update Completed!"), LogTexts(*window).size());

    // The retry timer's runs: the first meets the device still silent, the second its new firmware.
    OnTimer(*window);
    WaitForWorkers();
    EXPECT_EQ(LogTexts(*window).back(), "Get Device Information Failed!");
    // A failed query leaves the field empty; it shows neither the old version nor a guess at the
    // new one.
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "");
    OnTimer(*window);
    WaitForWorkers();
    // The version read after the upgrade becomes the current one, and the 100 that ran before it
    // moves to the former field.
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "101 B0000101");
    EXPECT_EQ(Text(IDC_FORMER_VERSION), "100 B0000100");
    const auto texts = LogTexts(*window);
    EXPECT_EQ(Find(texts, "Device disconnected!"), texts.size()) << "the device never left its node";
    EXPECT_TRUE(rig.Attached());
}

TEST_F(WithDevice, ClosingIsRefusedWhileTheUpgradeRunsAndTheResultStays) {
    EmulatedRig& rig = MakeRig();
    BringUp(rig);
    WaitForWorkers();
    const std::string hex = dir.File("new.hex");
    ASSERT_TRUE(rig.WriteHex(hex));
    ControlById<QLineEdit>(*window, IDC_FIRMWARE_PATH)->setText(QString::fromStdString(hex));

    Upgrade()->click();  // the worker waits for its first window call, which this thread serves later
    ASSERT_EQ(window->RunningWorkers(), 1u);
    // Each way of closing is tried before WaitForWorkers serves the upgrade's worker, so the
    // upgrade is still running for all three.
    const std::vector<std::function<void()>> closes = {
        [&] { window->close(); },                                // the close box
        [&] { QTest::keyClick(window.get(), Qt::Key_Escape); },  // Esc
        [&] { window->reject(); },                               // the hidden Cancel button
    };
    for (size_t i = 0; i < closes.size(); ++i) {
        closes[i]();
        EXPECT_TRUE(window->isVisible()) << i;
        // A refused close is not kept for later; otherwise the window would close by itself when
        // the upgrade ends.
        EXPECT_FALSE(window->CloseRequested()) << i;
        EXPECT_EQ(LogTexts(*window).back(), CLOSE_REFUSED_DURING_UPGRADE) << i;
    }
    WaitForWorkers();
    EXPECT_TRUE(window->isVisible()) << "the upgrade's end does not close the window";
    const auto texts = LogTexts(*window);
    EXPECT_LT(Find(texts, "Update Completed!"), texts.size());
    // One refusal line for each attempt, and none added by the upgrade's end.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), CLOSE_REFUSED_DURING_UPGRADE), 3);
    EXPECT_TRUE(rig.Boots(rig.options.fileVersion));

    window->close();  // no upgrade runs any more: it closes
    EXPECT_FALSE(window->isVisible());
}

// The window with the device's return handled in full before the upgrade's end starts the retry timer.
class ReturnBeforeTimerWindow : public CKestroveDlg {
public:
    ReturnBeforeTimerWindow(EmulatedPlatform& platform, const std::string& settings)
        : CKestroveDlg(platform, settings), interleaving(platform, DEFAULT_REBOOT_AWAY_MS) {}
    // The interleaving runs first, and the base class starts the timer only afterwards. The other
    // order would let the timer run before the device's return has been handled.
    void SetTimer(unsigned id, unsigned periodMs) override {
        interleaving.BeforeTimer(State());
        CKestroveDlg::SetTimer(id, periodMs);
    }
    void SetVersionTexts(const std::string& current, const std::string& former) override {
        interleaving.OnVersions(current);
        CKestroveDlg::SetVersionTexts(current, former);
    }
    // The base class logs the line first, so the line is already in the log when the interleaving
    // learns of it.
    void AddLogLine(const std::string& line) override {
        CKestroveDlg::AddLogLine(line);
        interleaving.OnLine(line);
    }
    ReturnBeforeTimer interleaving;
};

// The device is back and its arrival's query has shown both versions before the timer starts; the
// timer's query of the same device then keeps them.
TEST_F(WithDevice, TheTimersQueryAfterTheArrivalsKeepsTheVersionsOfTheUpgrade) {
    EmulatedRig& rig = MakeRig();
    // BringUp would make a plain CKestroveDlg, so the window is built here. The reference keeps
    // its real type within reach after the move, which changes the owner but not the object's
    // address.
    auto own = std::make_unique<ReturnBeforeTimerWindow>(rig.platform, settings);
    ReturnBeforeTimerWindow& interleaved = *own;
    window = std::move(own);
    ASSERT_TRUE(window->OnInitDialog());
    window->show();
    WaitForWorkers();
    const std::string hex = dir.File("new.hex");
    ASSERT_TRUE(rig.WriteHex(hex));
    ControlById<QLineEdit>(*window, IDC_FIRMWARE_PATH)->setText(QString::fromStdString(hex));

    Upgrade()->click();
    WaitForWorkers();
    // Without the interleaving the checks below would pass or fail for another reason, so the test
    // stops here.
    ASSERT_TRUE(interleaved.interleaving.Happened());
    auto texts = LogTexts(*window);
    const size_t completed = Find(texts, "Update Completed!");
    ASSERT_LT(completed, texts.size());
    ASSERT_LT(Find(texts, "Device connected!"), texts.size());
    EXPECT_GT(Find(texts, "Device connected!"), completed);
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "101 B0000101");
    auto* timer = window->findChild<QTimer*>(QStringLiteral("timer1"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive()) << "started after the arrival's query stopped it";

    // Runs the timer's handler at once and spares the test the 3000 ms.
    OnTimer(*window);
    WaitForWorkers();
    texts = LogTexts(*window);
    // A failed query would end the log with a failure line; the block's closing line shows that
    // this one succeeded.
    EXPECT_EQ(texts.back(), "======================================") << "the timer's query read the device";
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(Text(IDC_CURRENT_VERSION), "101 B0000101");
    // Had the second query counted 101 as a new version, the former field would now read 101 as
    // well.
    EXPECT_EQ(Text(IDC_FORMER_VERSION), "100 B0000100");
}

// A window whose workers get no thread from the system.
class NoThreadWindow : public CKestroveDlg {
public:
    using CKestroveDlg::CKestroveDlg;

protected:
    // Throws what the std::thread constructor throws when the system has no thread to give. The
    // worker's function is never run.
    std::thread StartThread(std::function<void()>) override {
        throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    }
};

TEST_F(WithDevice, AWorkerWithoutAThreadEndsItsCommandWithALogLine) {
    EmulatedRig& rig = MakeRig();
    window = std::make_unique<NoThreadWindow>(rig.platform, settings);
    ASSERT_TRUE(window->OnInitDialog());  // the connection check's information worker is refused
    window->show();
    // The wording of the reason belongs to the C library, so it is asked for here and not spelled
    // out.
    const std::string reason = std::error_code(EAGAIN, std::generic_category()).message();
    EXPECT_EQ(LogTexts(*window), std::vector<std::string>{"Unable to query the device: " + reason});
    EXPECT_TRUE(Upgrade()->isEnabled());

    const std::string hex = dir.File("new.hex");
    ASSERT_TRUE(rig.WriteHex(hex));
    ControlById<QLineEdit>(*window, IDC_FIRMWARE_PATH)->setText(QString::fromStdString(hex));
    Upgrade()->click();
    EXPECT_EQ(LogTexts(*window).back(), "Unable to start the upgrade: " + reason);
    EXPECT_TRUE(Upgrade()->isEnabled()) << "the button is given back";
    // A worker that never started must not stay counted, or waiting for the workers would never
    // end.
    EXPECT_EQ(window->RunningWorkers(), 0u);
    EXPECT_EQ(WorkerBusy.load(), 0);
    EXPECT_TRUE(rig.Boots(rig.options.runningVersion));
}

}  // namespace
}  // namespace kestrove
