// SPDX-License-Identifier: MIT
#include "cli/platform/stop_signals.h"

namespace kestrove::cli {

void EndAtOnceOnStopSignals() { EndAtOnceOnStopRequests(); }

void SetRedrawnLine(std::FILE* terminal) { SetRedrawnTerminal(terminal); }

void SetRedrawnLines(size_t lines) { ::kestrove::SetRedrawnLines(lines); }

}  // namespace kestrove::cli
