// SPDX-License-Identifier: MIT
#include "cli/output/flushed_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kestrove::cli {

namespace {

std::atomic<int> firstFailure{0};  // errno of the first failed flush of standard output

}  // namespace

void FlushOutput(std::FILE* out) {
    errno = 0;
    if (std::fflush(out) == 0 || out != stdout) return;
    int none = 0;
    firstFailure.compare_exchange_strong(none, errno ? errno : EIO);
}

bool StandardOutputWhole(std::string& why) {
    FlushOutput(stdout);
    const int failure = firstFailure.load();
    if (failure == 0 && !std::ferror(stdout)) return true;
    why = failure ? std::strerror(failure) : "a write failed";
    return false;
}

}  // namespace kestrove::cli
