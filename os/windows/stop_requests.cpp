// SPDX-License-Identifier: MIT
#include <io.h>
#include <windows.h>

#include <atomic>

#include "os/stop_handling.h"
#include "os/stop_requests.h"
#include "os/windows/console_output.h"

namespace kestrove {

namespace {

std::atomic<bool> noting{false};

int RequestOf(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return STOP_CTRL_C;
        case CTRL_BREAK_EVENT: return STOP_CTRL_BREAK;
        default: return STOP_CLOSE;  // the console closed, the user logs off, the system shuts down
    }
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI NoteEvent(DWORD event) {
    stop_handling::Note(RequestOf(event));
    // After a closing, logoff or shutdown the system ends the process as soon as the handler returns:
    // held here, the run has what time the system allows to stop safely, and the process ends when it has.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
}

BOOL WINAPI EndAtOnce(DWORD event) {
    const intptr_t terminal = stop_handling::redrawnTerminal.load();
    if (terminal != -1) {
        char clearing[stop_handling::CLEARING_SIZE];
        const DWORD length = static_cast<DWORD>(stop_handling::Clearing(clearing));
        DWORD written = 0;
        WriteFile(reinterpret_cast<HANDLE>(terminal), clearing, length, &written, nullptr);
    }
    // Ended as a signal ends a POSIX process: nothing else runs (the other threads may hold the C
    // runtime's locks).
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(StopExitStatus(RequestOf(event))));
    return TRUE;
}

}  // namespace

namespace stop_handling {

intptr_t TerminalHandle(std::FILE* out) {
    // The console itself where the program's text reaches it through console_output's pipe.
    const HANDLE console = console_output::ConsoleOf(out);
    if (console != INVALID_HANDLE_VALUE) return reinterpret_cast<intptr_t>(console);
    const intptr_t handle = _get_osfhandle(_fileno(out));
    return handle < 0 ? -1 : handle;
}

// Ctrl-C stays ignored in a program started so (a process group of its own), as its starter asked.
void InstallNoting() {
    SetConsoleCtrlHandler(NoteEvent, TRUE);
    noting = true;
}

void RemoveNoting() {
    noting = false;
    SetConsoleCtrlHandler(NoteEvent, FALSE);
}

}  // namespace stop_handling

// Handlers are asked last-added first until one returns TRUE: while a StopRequests lives, it answers.
void EndAtOnceOnStopRequests() {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) SetConsoleCtrlHandler(EndAtOnce, TRUE);
}

void RequestStop(int request) {
    if (noting)
        stop_handling::Note(request);
    else
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(StopExitStatus(request)));
}

}  // namespace kestrove
