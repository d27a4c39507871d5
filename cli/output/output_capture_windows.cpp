// SPDX-License-Identifier: MIT
// The C runtime's descriptors on Windows: standard output is descriptor 1 there too.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "cli/output/output_capture.h"

namespace kestrove::cli {

namespace {

constexpr int STDOUT_DESCRIPTOR = 1;
constexpr unsigned PIPE_BYTES = 64 * 1024;

}  // namespace

OutputCapture::OutputCapture(bool passThrough) {
    int ends[2];
    std::fflush(stdout);
    if (::_pipe(ends, PIPE_BYTES, _O_BINARY | _O_NOINHERIT) != 0) return;
    saved_ = ::_dup(STDOUT_DESCRIPTOR);
    if (saved_ < 0 || ::_dup2(ends[1], STDOUT_DESCRIPTOR) < 0) {
        if (saved_ >= 0) ::_close(saved_);
        saved_ = -1;
        ::_close(ends[0]);
        ::_close(ends[1]);
        return;
    }
    ::_close(ends[1]);
    pipe_ = ends[0];
    reader_ = std::thread([this, passThrough] { Pump(passThrough); });
}

OutputCapture::~OutputCapture() { Finish(); }

void OutputCapture::Pump(bool passThrough) {
    char buffer[4096];
    for (;;) {
        const int n = ::_read(pipe_, buffer, sizeof buffer);
        if (n <= 0) return;
        text_.append(buffer, static_cast<size_t>(n));
        for (int done = 0; passThrough && done < n;) {
            const int w = ::_write(saved_, buffer + done, static_cast<unsigned>(n - done));
            if (w <= 0) break;  // the real output is gone: keep capturing
            done += w;
        }
    }
}

std::string OutputCapture::Finish() {
    if (saved_ < 0) return text_;
    std::fflush(stdout);
    ::_dup2(saved_, STDOUT_DESCRIPTOR);      // the pipe's last writing end goes: the reader sees its end
    if (reader_.joinable()) reader_.join();  // it still passes on what was left in the pipe
    ::_close(saved_);
    saved_ = -1;
    ::_close(pipe_);
    pipe_ = -1;
    return text_;
}

}  // namespace kestrove::cli
