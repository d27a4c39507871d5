// SPDX-License-Identifier: MIT
#include "cli/platform/stop_signals.h"

#include <optional>

namespace kestrove::cli {

namespace {

// Noting since the program's start, until the command says how it ends.
std::optional<StopSignals>& FromStart() {
    static std::optional<StopSignals> signals;
    return signals;
}

}  // namespace

void NoteStopSignalsFromStart() {
    if (!FromStart()) FromStart().emplace(std::vector<std::atomic<int>*>());
}

StopSignals& CommandStopSignals() {
    NoteStopSignalsFromStart();
    return *FromStart();
}

void EndAtOnceOnStopSignals() {
    int received = 0;
    if (FromStart()) {
        received = FromStart()->Received();
        FromStart().reset();
    }
    EndAtOnceOnStopRequests();
    if (received) RequestStop(received);
}

void SetRedrawnLine(std::FILE* terminal) { SetRedrawnTerminal(terminal); }

void SetRedrawnLines(size_t lines) { ::kestrove::SetRedrawnLines(lines); }

}  // namespace kestrove::cli
