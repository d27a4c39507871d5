// SPDX-License-Identifier: MIT
// Text for a console as UTF-16. The C runtime writes the program's UTF-8 bytes to a console through its
// own conversion, which shows every character outside ASCII wrongly ("ZoÃ«" for "Zoë"); WriteConsoleW
// shows them right. So where standard output or error is a console, the C runtime's descriptor writes into
// a pipe instead, and a thread of this module writes what comes out of it to the console with
// WriteConsoleW, whole UTF-8 sequences at a time. Pipes and files keep getting the UTF-8 bytes.
#pragma once

#include <windows.h>

#include <cstdio>

namespace kestrove::console_output {

// Once, before anything is written. Standard output and error, where a console, are unbuffered from now
// on, so a line reaches the console when it is written. The descriptors come back when the program returns.
void Start();
// Writes what the program has written so far and gives the descriptors back (at the program's end).
void Finish();
// The console that out writes to, directly or through Start's pipe; INVALID_HANDLE_VALUE when it writes to
// none.
HANDLE ConsoleOf(std::FILE* out);

}  // namespace kestrove::console_output
