// SPDX-License-Identifier: MIT
// The outputs' lines reach the stream at once; the first failure to write standard output is kept with its
// reason, so that the command can say why its results did not all arrive.
#pragma once

#include <cstdio>
#include <string>

namespace kestrove::cli {

// Flushes out; a failure on standard output is kept (the first one).
void FlushOutput(std::FILE* out);

// Whether standard output was written to the end: it is flushed now too. False with why set (the
// system's reason).
bool StandardOutputWhole(std::string& why);

}  // namespace kestrove::cli
