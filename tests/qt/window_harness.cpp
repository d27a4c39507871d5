// SPDX-License-Identifier: MIT
// The application object in a child process for the start-up tests, on an emulated platform with no
// device. Usage: kestrove_window_harness <setting.ini path>
// Writes to its output:
//   "message-box<TAB><caption><TAB><text>"  when the settings message shows (then presses its OK)
//   "ready"                                 when the window has been brought up
// and closes its window at the line "close" or at the end of its input.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/main_window.h"
#include "emulator/emulated_platform.h"

namespace {

void Say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class MessageBoxHand : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                Say("message-box\t" + box->windowTitle().toStdString() + "\t" + box->text().toStdString());
                QPointer<QMessageBox> guarded(box);
                QMetaObject::invokeMethod(
                    box,
                    [guarded] {
                        if (guarded && guarded->button(QMessageBox::Ok)) guarded->button(QMessageBox::Ok)->click();
                    },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }
};

class HarnessApp : public kestrove::CKestroveApp {
public:
    using CKestroveApp::CKestroveApp;

protected:
    void OnApplicationStarted(QApplication& application) override { application.installEventFilter(&hand_); }
    void OnWindowReady(kestrove::CKestroveDlg& window) override {
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
        QObject::connect(input, &QSocketNotifier::activated, &window, [input, &window] {
            char chunk[256];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) input->setEnabled(false);
            if (n <= 0 || std::string(chunk, static_cast<size_t>(n)).find("close") != std::string::npos) window.close();
        });
        Say("ready");
    }

private:
    MessageBoxHand hand_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <setting.ini path>\n", argv[0]);
        return 2;
    }
    HarnessApp app([] { return std::make_unique<kestrove::EmulatedPlatform>(); }, argv[1]);
    return app.Run(argc, argv);
}
