// SPDX-License-Identifier: MIT
#include "tests/qt/window_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>

#include <cstring>

#include "app/activity_log_model.h"

// Pumps the Qt event loop for tests, reads a window's log back, reacts to windows as they appear,
// and runs a child process over two pipes. The waiting loop sleeps between events, so a condition
// changed elsewhere is noticed only once an event arrives. A child is spawned in the constructor,
// talks through the pipe ends the parent keeps, and has its exit status collected once and
// remembered.
extern char** environ;

namespace kestrove {

const char* const VALID_SETTINGS =
    "[Device]\nVendorID=0A5C\nProductID=4502\nUsagePage=1\nUsage=3\nShowDetails=0\nIgnoreLowBatLevel=0\n";

void ProcessEventsUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void WakeWindowThread() {
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);
}

std::vector<std::string> LogLines(const CKestroveDlg& window) {
    std::vector<std::string> lines;
    const CActivityLogModel& model = window.LogModel();
    for (size_t row = 0; row < model.LineCount(); ++row) lines.push_back(model.Line(row));
    return lines;
}

// Checks digits and separators, not ranges: "99:99:99   " passes. The 11 characters are 8 of time
// and 3 spaces, so "12:34:56   held" becomes "held" in LogTexts.
bool HasTimePrefix(const std::string& s) {
    if (s.size() < 11) return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (s[i] < '0' || s[i] > '9') return false;
    return s[2] == ':' && s[5] == ':' && s.compare(8, 3, "   ") == 0;
}

std::vector<std::string> LogTexts(const CKestroveDlg& window) {
    std::vector<std::string> texts;
    for (const auto& line : LogLines(window)) texts.push_back(HasTimePrefix(line) ? line.substr(11) : line);
    return texts;
}

OnShow::OnShow(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action)
    : match_(std::move(match)), action_(std::move(action)) {
    qApp->installEventFilter(this);
}

OnShow::~OnShow() { qApp->removeEventFilter(this); }

bool OnShow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Child controls get Show events too; isWindow() keeps match_ to top-level widgets.
        if (widget->isWindow() && match_(widget)) {
            // Counted at the show itself, so Count() can rise before the queued action has run.
            ++count_;
            QPointer<QWidget> guarded(widget);
            QMetaObject::invokeMethod(
                this,
                [this, guarded] {
                    // The widget may be deleted before the queued call runs; the QPointer is then
                    // null.
                    if (guarded) action_(guarded);
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open and never see it end. The dup2 copies on 0 and 1 lose the flag and survive.
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        // Inherited entries that env overrides are dropped, so each overridden key appears once.
        if (!env.count(key)) environment.push_back(entry);
    }
    for (const auto& kv : env) environment.push_back(kv.first + "=" + kv.second);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path. On failure pid_ stays -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // While the parent held this write end, ReadLine would never reach the end of output.
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
    CloseInput();
    // A child still running right after its input closes is killed, so Wait cannot hang.
    if (Running()) Kill(SIGKILL);
    if (pid_ > 0) Wait();
    if (out_ >= 0) close(out_);
}

bool ChildProcess::ReadLine(std::string& line) {
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t n = out_ >= 0 ? read(out_, chunk, sizeof chunk) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Output "a\nb" yields "a", then the unterminated "b", then false.
            if (buffer_.empty()) return false;
            line.swap(buffer_);
            buffer_.clear();
            return true;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

void ChildProcess::WriteLine(const std::string& line) {
    const std::string data = line + "\n";
    if (in_ >= 0 && write(in_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) CloseInput();
}

void ChildProcess::CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

int ChildProcess::Wait() {
    // A reaped child cannot be waited for again, so the stored status is returned; it is 0 if none
    // started.
    if (ended_ || pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    ended_ = true;
    // Exit code 3 gives 3; SIGKILL gives -9.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return status_;
}

bool ChildProcess::Running() {
    if (ended_ || pid_ <= 0) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs. Otherwise this call reaps it, so the status is kept
    // for Wait.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return false;
    }
    return true;
}

void ChildProcess::Kill(int signal) {
    // After reaping, the system may reuse the pid for another process, hence the ended_ check.
    if (!ended_ && pid_ > 0) ::kill(pid_, signal);
}

}  // namespace kestrove
