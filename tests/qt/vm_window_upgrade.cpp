// SPDX-License-Identifier: MIT
// The window on the machine's own HID devices, driving itself once, for the VM tests (a device over
// Bluetooth there). Usage: kestrove_vm_window_upgrade <setting.ini> <firmware.hex> <seconds>
// Fills in the firmware path, presses Upgrade once the device's information is in, and when the
// run has ended and both version texts are shown, or at the time limit, prints every log line, then
// "current<TAB>TEXT" and "former<TAB>TEXT", and closes the window. Exit status 0 after
// "Update Completed!" with both versions shown, else 1.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/activity_log_model.h"
#include "app/app.h"
#include "app/main_window.h"
#include "hid/linux/linux_hid_platform.h"

namespace {

using namespace kestrove;

constexpr const char* COMPLETED = "Update Completed!";

struct Result {
    bool completed = false;
    bool versionsShown = false;
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string LabelText(CKestroveDlg& window, int id) {
    auto* label = window.findChild<QLabel*>(ControlName(id));
    return label ? label->text().toStdString() : std::string();
}

class DrivingApp : public CKestroveApp {
public:
    DrivingApp(std::string settings, std::string firmware, int seconds, Result& result)
        : CKestroveApp([] { return std::make_unique<hidraw::LinuxHidPlatform>(); }, std::move(settings)),
          firmware_(std::move(firmware)),
          seconds_(seconds),
          result_(result) {}

protected:
    void OnWindowReady(CKestroveDlg& window) override {
        window.findChild<QLineEdit*>(ControlName(IDC_FIRMWARE_PATH))->setText(QString::fromStdString(firmware_));
        auto* upgrade = window.findChild<QPushButton*>(ControlName(IDC_UPGRADE));
        auto* tick = new QTimer(&window);
        QObject::connect(tick, &QTimer::timeout, &window, [this, &window, upgrade] { Tick(window, *upgrade); });
        tick->start(200);
        QTimer::singleShot(seconds_ * 1000, &window, [this, &window] { Finish(window); });
    }

private:
    // Upgrade is pressed once the device's information is in and no worker runs (an Upgrade pressed while
    // the information worker runs is given back unstarted); again when the run did not start.
    void Tick(CKestroveDlg& window, QPushButton& upgrade) {
        const CActivityLogModel& log = window.LogModel();
        bool informed = false, started = false;
        for (size_t row = 0; row < log.LineCount(); ++row) {
            informed = informed || log.Line(row).rfind("======================================", 0) == 0;
            started = started || log.Line(row).find("Connecting to device") != std::string::npos;
        }
        if (!started && informed && upgrade.isEnabled() && window.RunningWorkers() == 0 && ++idleTicks_ >= 5) {
            idleTicks_ = 0;
            pressed_ = true;
            upgrade.click();
            return;
        }
        for (size_t row = 0; row < log.LineCount(); ++row)
            if (EndsWith(log.Line(row), COMPLETED) || EndsWith(log.Line(row), std::string(COMPLETED) + "\n"))
                result_.completed = true;
        result_.versionsShown =
            !LabelText(window, IDC_CURRENT_VERSION).empty() && !LabelText(window, IDC_FORMER_VERSION).empty();
        if (pressed_ && result_.completed && result_.versionsShown && window.RunningWorkers() == 0) Finish(window);
    }

    void Finish(CKestroveDlg& window) {
        if (finished_) return;
        finished_ = true;
        const CActivityLogModel& log = window.LogModel();
        for (size_t row = 0; row < log.LineCount(); ++row) {
            std::string line = log.Line(row);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            std::printf("%s\n", line.c_str());
        }
        std::printf("current\t%s\nformer\t%s\n", LabelText(window, IDC_CURRENT_VERSION).c_str(),
                    LabelText(window, IDC_FORMER_VERSION).c_str());
        std::fflush(stdout);
        window.close();
    }

    const std::string firmware_;
    const int seconds_;
    Result& result_;
    bool pressed_ = false;
    bool finished_ = false;
    int idleTicks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <setting.ini> <firmware.hex> <seconds>\n", argv[0]);
        return 2;
    }
    Result result;
    DrivingApp app(argv[1], argv[2], std::atoi(argv[3]), result);
    int qtArgc = 1;  // Qt sees the program's name alone
    app.Run(qtArgc, argv);
    return result.completed && result.versionsShown ? 0 : 1;
}
