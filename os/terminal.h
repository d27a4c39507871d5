// SPDX-License-Identifier: MIT
// The terminal the program writes to: whether an output is one, its size, and whether it takes the escape
// sequences that redraw lines in place.
#pragma once

#include <cstddef>
#include <cstdio>

namespace kestrove {

// Whether out is a terminal (on Windows a console; a file, a pipe or the NUL device is none).
bool IsTerminal(std::FILE* out);

// In characters; 0 where the system cannot tell (not a terminal).
struct TerminalSize {
    size_t columns = 0;
    size_t rows = 0;
};
TerminalSize SizeOfTerminal(std::FILE* out);

// Makes the terminal out take the escape sequences that move the cursor and clear lines. True on a POSIX
// terminal; on Windows true when the console has, or has now been given, virtual-terminal processing, false
// on a classic console without it (lines are then written one after another, never redrawn). False for
// anything but a terminal.
bool EnableRedrawing(std::FILE* out);

// From now on a write to a pipe whose reader has gone fails instead of ending the program (POSIX's SIGPIPE;
// on Windows it always fails).
void IgnoreBrokenPipes();

// Standard input, output and error that the program was started without (closed) are opened on the null
// device for reading only: a write to them still fails, and no file the program opens later takes their
// number (a log written where the results were meant to go). Nothing on Windows, whose files are no numbers.
void KeepStandardDescriptorsTaken();

// The console shows the program's UTF-8 text as UTF-8 (on Windows its output code page, until the program
// returns; POSIX terminals take the bytes as they are).
void UseUtf8Console();

}  // namespace kestrove
