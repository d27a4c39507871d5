// SPDX-License-Identifier: MIT
// What the stop requests' handlers share on every system (os/stop_requests.h): lock-free state only, as
// a signal handler may touch nothing else.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kestrove::stop_handling {

// Sets the first request and each current target that is still 0 to request.
void Note(int request);

// The system's handle of the redrawn terminal (a descriptor, a HANDLE), -1 for none.
extern std::atomic<intptr_t> redrawnTerminal;

// The bytes that clear the redrawn area from its first line (no formatting call: a handler writes them).
constexpr size_t CLEARING_SIZE = 32;
size_t Clearing(char (&bytes)[CLEARING_SIZE]);

// The system's half: the handle a handler writes the redrawn terminal's clearing to (-1 for none), and
// the handler that notes requests, going in and coming out again.
intptr_t TerminalHandle(std::FILE* out);
void InstallNoting();
void RemoveNoting();

}  // namespace kestrove::stop_handling
