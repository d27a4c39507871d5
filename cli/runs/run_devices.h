// SPDX-License-Identifier: MIT
// The selected devices' runs, all at once.
#pragma once

#include <vector>

#include "cli/platform/stop_signals.h"
#include "cli/runs/device_run.h"

namespace kestrove::cli {

enum class RunKind { Upgrade, Check };

// Runs every device at once, each on its own thread, and hands each record to output as its run ends.
// With signals, a stop signal becomes every run's stop request while the runs last. The records in the
// order of devices.
std::vector<RunRecord> RunDevices(HidPlatform& platform, const DeviceCriteria& criteria,
                                  const std::vector<FoundDevice>& devices, RunKind kind, const RunSettings& settings,
                                  RunOutput& output, StopSignals* signals = nullptr);

}  // namespace kestrove::cli
