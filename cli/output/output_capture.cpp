// SPDX-License-Identifier: MIT
#include "cli/output/output_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/output/stdout_descriptors.h"

namespace kestrove::cli {

namespace descriptors = stdout_descriptors;

OutputCapture::OutputCapture(bool passThrough) {
    std::fflush(stdout);
    if (!descriptors::Redirect(pipe_, saved_)) return;
    reader_ = std::thread([this, passThrough] { Pump(passThrough); });
}

OutputCapture::~OutputCapture() { Finish(); }

void OutputCapture::Pump(bool passThrough) {
    char buffer[4096];
    for (;;) {
        const long n = descriptors::Read(pipe_, buffer, sizeof buffer);
        if (n <= 0) return;
        text_.append(buffer, static_cast<size_t>(n));
        for (long done = 0; passThrough && problem_.empty() && done < n;) {
            const long w = descriptors::Write(saved_, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) {  // the real output is gone: keep capturing
                problem_ = std::strerror(w < 0 ? errno : EIO);
                break;
            }
            done += w;
        }
    }
}

std::string OutputCapture::Finish() {
    if (saved_ < 0) return text_;
    std::fflush(stdout);
    descriptors::Restore(saved_);            // the pipe's last writing end goes: the reader sees its end
    if (reader_.joinable()) reader_.join();  // it still passes on what was left in the pipe
    descriptors::Close(saved_);
    saved_ = -1;
    descriptors::Close(pipe_);
    pipe_ = -1;
    return text_;
}

}  // namespace kestrove::cli
