// SPDX-License-Identifier: MIT
#include "cli/output/output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kestrove::cli {

OutputCapture::OutputCapture(bool passThrough) {
    int ends[2];
    std::fflush(stdout);
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) {
        if (saved_ >= 0) ::close(saved_);
        saved_ = -1;
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::close(ends[1]);
    pipe_ = ends[0];
    reader_ = std::thread([this, passThrough] { Pump(passThrough); });
}

OutputCapture::~OutputCapture() { Finish(); }

void OutputCapture::Pump(bool passThrough) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text_.append(buffer, static_cast<size_t>(n));
        for (ssize_t done = 0; passThrough && done < n;) {
            const ssize_t w = ::write(saved_, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;  // the real output is gone: keep capturing
            done += w;
        }
    }
}

std::string OutputCapture::Finish() {
    if (saved_ < 0) return text_;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);           // the pipe's last writing end goes: the reader sees its end
    if (reader_.joinable()) reader_.join();  // it still passes on what was left in the pipe
    ::close(saved_);
    saved_ = -1;
    ::close(pipe_);
    pipe_ = -1;
    return text_;
}

}  // namespace kestrove::cli
