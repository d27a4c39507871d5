// SPDX-License-Identifier: MIT
#include "os/windows/console_output.h"

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace kestrove::console_output {

namespace {

constexpr unsigned PIPE_BYTES = 64 * 1024;

struct Pump {
    HANDLE console = INVALID_HANDLE_VALUE;  // the console's handle of the saved descriptor
    int saved[3] = {-1, -1, -1};            // descriptors 1 and 2 as they were, where they now write the pipe
    int readEnd = -1;
    std::thread thread;
};
Pump* pump = nullptr;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// How many bytes at the start of text are whole UTF-8 sequences (a sequence cut at the end waits for the rest).
size_t WholeSequences(const std::string& text) {
    const size_t size = text.size();
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

void WriteWide(HANDLE console, const std::string& bytes) {
    if (bytes.empty()) return;
    const int count = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (count <= 0) return;
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), count);
    for (size_t at = 0; at < wide.size();) {
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) ||
            written == 0)
            return;
        at += written;
    }
}

void Run(HANDLE pipe, HANDLE console) {
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        const size_t whole = WholeSequences(pending);
        WriteWide(console, pending.substr(0, whole));
        pending.erase(0, whole);
    }
    WriteWide(console, pending);  // a sequence cut at the very end, as it is
}

}  // namespace

void Start() {
    if (pump) return;
    const bool out = IsConsole(HandleOf(1)), err = IsConsole(HandleOf(2));
    if (!out && !err) return;
    int ends[2];
    if (_pipe(ends, PIPE_BYTES, _O_BINARY | _O_NOINHERIT) != 0) return;
    auto* started = new Pump;
    for (int fd : {1, 2}) {
        if (!(fd == 1 ? out : err)) continue;
        // The duplicate keeps the console open: replacing the descriptor closes its own handle.
        started->saved[fd] = _dup(fd);
        if (started->saved[fd] < 0 || _dup2(ends[1], fd) != 0) {
            if (started->saved[fd] >= 0) _close(started->saved[fd]);
            started->saved[fd] = -1;
            continue;
        }
        if (started->console == INVALID_HANDLE_VALUE) started->console = HandleOf(started->saved[fd]);
        std::setvbuf(fd == 1 ? stdout : stderr, nullptr, _IONBF, 0);
    }
    _close(ends[1]);
    started->readEnd = ends[0];
    if (started->console == INVALID_HANDLE_VALUE) {
        _close(ends[0]);
        delete started;
        return;
    }
    started->thread = std::thread(Run, HandleOf(ends[0]), started->console);
    pump = started;
    std::atexit(Finish);
}

void Finish() {
    if (!pump) return;
    std::fflush(stdout);
    std::fflush(stderr);
    // The descriptors back: the pipe's last writing ends close, and the thread meets its end.
    for (int fd : {1, 2}) {
        if (pump->saved[fd] < 0) continue;
        _dup2(pump->saved[fd], fd);
        _close(pump->saved[fd]);
    }
    pump->thread.join();
    _close(pump->readEnd);
    delete pump;
    pump = nullptr;
}

HANDLE ConsoleOf(std::FILE* out) {
    const int fd = _fileno(out);
    if (pump && (fd == 1 || fd == 2) && pump->saved[fd] >= 0) return pump->console;
    const HANDLE handle = HandleOf(fd);
    return IsConsole(handle) ? handle : INVALID_HANDLE_VALUE;
}

}  // namespace kestrove::console_output
