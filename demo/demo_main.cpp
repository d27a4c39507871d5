// SPDX-License-Identifier: MIT
// kestrove-demo: the Kestrove window on an emulated device, for people who have no device at hand.
// The device matches the shipped setting.ini and runs an older firmware; a HEX file of a newer one is
// written beside the program. Every activity log line is also printed on the terminal.
//
//   kestrove-demo                  the window: Browse to the sample file, then press Upgrade
//   kestrove-demo --headless       fills in the sample and presses Upgrade itself, stops once the new
//                                  and former versions are shown, saves screenshots (exit 0 = upgraded)
//   --latency-ms N                 time the device takes to answer a report (default 7); 0 runs the
//                                  device on a virtual clock, so nothing waits in real time
//   --screenshot-dir DIR           where --headless saves its screenshots (default: beside the program)
//   --timeout-s N                  --headless gives up after N seconds (default 300)
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <string>

#include "app/activity_log_model.h"
#include "app/main_window.h"
#include "demo/demo_options.h"
#include "demo/demo_rig.h"
#include "io/terminal_text.h"
#include "settings/settings.h"

namespace {

using namespace kestrove;

// The retry timer's period while the device runs on the virtual clock.
constexpr unsigned VIRTUAL_CLOCK_TIMER_MS = 20;
constexpr int DRIVE_INTERVAL_MS = 20;

using demo::DemoArguments;

// One write per line, so lines printed from several threads never mix.
void PrintLine(const std::string& line) {
    const bool ended = !line.empty() && line.back() == '\n';
    std::string text = TerminalSafe(ended ? line.substr(0, line.size() - 1) : line) + '\n';
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The program's window, with each log line also printed once the window has it. On the virtual clock
// its retry timer runs without the real 3 s pause, since the emulated device's reboot takes no real
// time either.
class CDemoDlg : public CKestroveDlg {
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

// Presses the buttons for a person: waits for the start-up query, fills in the sample, presses
// Upgrade, takes a screenshot halfway through the transfer, and ends once both versions are shown.
class HeadlessDriver : public QObject {
public:
    HeadlessDriver(CDemoDlg& window, std::string samplePath, std::string screenshotDir, int timeoutS)
        : window_(window), samplePath_(std::move(samplePath)), screenshotDir_(std::move(screenshotDir)) {
        path_ = window.findChild<QLineEdit*>(ControlName(IDC_FIRMWARE_PATH));
        upgrade_ = window.findChild<QPushButton*>(ControlName(IDC_UPGRADE));
        progress_ = window.findChild<QProgressBar*>(ControlName(IDC_PROGRESS));
        status_ = window.findChild<QLabel*>(ControlName(IDC_STATUS));
        current_ = window.findChild<QLabel*>(ControlName(IDC_CURRENT_VERSION));
        former_ = window.findChild<QLabel*>(ControlName(IDC_FORMER_VERSION));
        connect(&tick_, &QTimer::timeout, this, [this] { Step(); });
        tick_.start(DRIVE_INTERVAL_MS);
        QTimer::singleShot(timeoutS * 1000, this, [this, timeoutS] {
            std::fprintf(stderr, "kestrove-demo: no result after %d s\n", timeoutS);
            Finish(1);
        });
    }

    int ExitStatus() const { return exitStatus_; }

private:
    enum class Phase { WaitForDevice, Upgrading, Completed, Done };

    bool Completed() const {
        const CActivityLogModel& log = window_.LogModel();
        for (size_t row = 0; row < log.LineCount(); ++row) {
            const std::string& line = log.Line(row);
            if (line.size() >= 17 && line.compare(line.size() - 17, 17, "Update Completed!") == 0) return true;
        }
        return false;
    }

    void Shoot(const char* name) {
        const std::string file = screenshotDir_ + name;
        if (window_.grab().save(QString::fromStdString(file), "PNG"))
            std::printf("-- screenshot: %s\n", file.c_str());
        else
            std::fprintf(stderr, "kestrove-demo: could not save %s\n", file.c_str());
        std::fflush(stdout);
    }

    void Step() {
        switch (phase_) {
            case Phase::WaitForDevice:
                // The start-up query of the attached device runs first; Upgrade waits for it.
                if (window_.RunningWorkers() != 0 || !upgrade_->isEnabled()) return;
                std::printf("-- Upgrading the emulated device with %s\n", samplePath_.c_str());
                std::fflush(stdout);
                path_->setText(QString::fromStdString(samplePath_));
                phase_ = Phase::Upgrading;
                upgrade_->click();
                return;
            case Phase::Upgrading:
                if (!halfwayShot_ && status_->text().startsWith(QStringLiteral("Step 3")) &&
                    progress_->value() * 2 >= progress_->maximum()) {
                    halfwayShot_ = true;
                    Shoot("kestrove-demo-upgrading.png");
                }
                if (window_.RunningWorkers() != 0) return;
                if (!Completed()) {
                    std::fprintf(stderr, "kestrove-demo: the upgrade did not complete\n");
                    Finish(1);
                    return;
                }
                phase_ = Phase::Completed;
                [[fallthrough]];
            case Phase::Completed:
                // The retry timer or the device's return brings the versions; the information block follows.
                if (current_->text().isEmpty() || former_->text().isEmpty() || window_.RunningWorkers() != 0) return;
                if (window_.LogModel().HasPendingLines()) return;  // the list shows its last lines shortly
                std::printf("-- Current Ver: %s   Former Ver: %s\n", current_->text().toUtf8().constData(),
                            former_->text().toUtf8().constData());
                Shoot("kestrove-demo-completed.png");
                Finish(0);
                return;
            case Phase::Done: return;
        }
    }

    void Finish(int status) {
        if (phase_ == Phase::Done) return;
        phase_ = Phase::Done;
        exitStatus_ = status;
        tick_.stop();
        window_.reject();  // closes once no worker runs
    }

    CDemoDlg& window_;
    const std::string samplePath_;
    const std::string screenshotDir_;
    QLineEdit* path_ = nullptr;
    QPushButton* upgrade_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* current_ = nullptr;
    QLabel* former_ = nullptr;
    QTimer tick_;
    Phase phase_ = Phase::WaitForDevice;
    bool halfwayShot_ = false;
    int exitStatus_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
    DemoArguments args;
    if (const std::optional<int> status = demo::TakeDemoArguments(argc, argv, demo::DemoWindow::Qt, args))
        return *status;

    QApplication application(argc, argv);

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
    QDir::setCurrent(QFileInfo(QString::fromStdString(samplePath)).absolutePath());

    std::printf(
        "Kestrove demo: an emulated device (vendor %04X, product %04X) runs firmware %03X.\n"
        "The sample file %s holds firmware %03X.\n",
        demo::DEMO_VENDOR_ID, demo::DEMO_PRODUCT_ID, demo::DEMO_RUNNING_VERSION, samplePath.c_str(),
        demo::DEMO_SAMPLE_VERSION);
    if (!args.headless) std::printf("In the window: Browse... to the sample, then press Upgrade.\n");
    std::fflush(stdout);

    CDemoDlg window(rig->platform, settingsPath, options.clock == EmulatedClock::Virtual);
    if (!window.OnInitDialog()) return 0;  // the settings message was shown

    std::unique_ptr<HeadlessDriver> driver;
    if (args.headless) {
        std::string dir = args.screenshotDir.empty() ? programDir : args.screenshotDir;
        if (dir.back() != '/') dir += '/';
        QDir().mkpath(QString::fromStdString(dir));
        driver = std::make_unique<HeadlessDriver>(window, samplePath, dir, args.timeoutS);
    }
    window.exec();
    return driver ? driver->ExitStatus() : 0;
}
