// SPDX-License-Identifier: MIT
// Helpers for the window tests: settings files, controls by id, answering modal boxes, child processes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "tests/support/temp_dir.h"

namespace kestrove {

// A setting.ini that names the emulated device of the rigs (0A5C:4502, usage page 1, usage 3).
extern const char* const VALID_SETTINGS;

// Runs the window thread's events until done() holds. Blocks between events, so whatever makes
// done() true must also post an event (window operations and worker ends do).
void ProcessEventsUntil(const std::function<bool()>& done);
// Posts an empty call to the application, waking ProcessEventsUntil.
void WakeWindowThread();

template <typename T>
T* ControlById(QWidget& window, int id) {
    return window.findChild<T*>(ControlName(id));
}

// The activity log's lines exactly as added.
std::vector<std::string> LogLines(const CKestroveDlg& window);
// The same with a leading "HH:MM:SS   " removed where present.
std::vector<std::string> LogTexts(const CKestroveDlg& window);
bool HasTimePrefix(const std::string& line);

// Calls action (queued, so the widget's own modal loop runs it) each time a widget that passes
// match is shown. Lives as long as the object.
class OnShow : public QObject {
    Q_OBJECT
public:
    OnShow(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action);
    ~OnShow() override;
    int Count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool(QWidget*)> match_;
    std::function<void(QWidget*)> action_;
    int count_ = 0;
};

template <typename T>
std::function<bool(QWidget*)> IsA() {
    return [](QWidget* w) { return qobject_cast<T*>(w) != nullptr; };
}

// A child process with its standard input and output on pipes.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
    ~ChildProcess();
    bool Started() const { return pid_ > 0; }
    // One line of its output without the line feed; false at the end of its output.
    bool ReadLine(std::string& line);
    void WriteLine(const std::string& line);
    void CloseInput();
    // Waits for it to end; its exit status, or -signal when a signal ended it.
    int Wait();
    bool Running();
    void Kill(int signal);

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace kestrove
