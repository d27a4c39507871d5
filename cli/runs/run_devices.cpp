// SPDX-License-Identifier: MIT
#include "cli/runs/run_devices.h"

#include <memory>
#include <system_error>
#include <thread>

namespace kestrove::cli {

std::vector<RunRecord> RunDevices(HidPlatform& platform, const DeviceCriteria& criteria,
                                  const std::vector<FoundDevice>& devices, RunKind kind, const RunSettings& settings,
                                  RunOutput& output, StopSignals* signals) {
    std::vector<RunRecord> records(devices.size());
    PathClaims claims;
    // Every run claims its device before any run starts looking for a returning one.
    std::vector<std::unique_ptr<DeviceRun>> runs;
    for (const FoundDevice& device : devices)
        runs.push_back(std::make_unique<DeviceRun>(platform, criteria, device, settings, output, claims));
    // The runs' stop requests are the handler's targets until the runs are gone.
    struct Targets {
        StopSignals* signals;
        ~Targets() {
            if (signals) signals->SetTargets({});
        }
    } targets{signals};
    if (signals) {
        std::vector<std::atomic<int>*> requests;
        for (auto& r : runs) requests.push_back(&r->State().StopRequest);
        signals->SetTargets(requests);
    }
    auto run = [&](size_t i) {
        records[i] = kind == RunKind::Upgrade ? runs[i]->Upgrade() : runs[i]->Check();
        output.Result(records[i]);
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs.size() == 1) {
            run(i);  // one device: on this thread
            break;
        }
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            run(i);  // the machine gives no more threads: this device on this one
        }
    }
    for (std::thread& thread : threads) thread.join();
    return records;
}

}  // namespace kestrove::cli
