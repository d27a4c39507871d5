// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes as a recording. The reader must never crash, must keep every number it
// hands over in the range the replay uses it in, must not take more memory than a small multiple of the
// text, and what it accepts must survive writing and reading again; the replay platform must take any
// accepted list of operations.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "record/recording.h"
#include "record/replay_platform.h"

using namespace kestrove::record;

namespace {

void Check(const Recording& r, size_t size) {
    if (r.arguments.size() > RECORDING_MAX_ARGUMENTS) std::abort();
    if (r.exitStatus < 0 || r.exitStatus > 255) std::abort();
    if (r.firmware.present && (r.firmware.name.empty() || r.firmware.name.find('/') != std::string::npos)) std::abort();
    if (r.output.size() > size) std::abort();
    for (const Operation& op : r.operations) {
        if (op.thread >= r.operations.size()) std::abort();
        if (op.data.size() > 0xFFFF || (!op.data.empty() && op.data.size() != op.length)) std::abort();
        if (op.atUs + op.tookUs < op.atUs) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Recording recording;
    std::string error;
    if (!FromJson(text, recording, error)) {
        if (error.empty()) std::abort();  // a refusal says why
        return 0;
    }
    Check(recording, size);

    Recording again;
    if (!FromJson(ToJson(recording), again, error)) std::abort();
    if (again.operations.size() != recording.operations.size() || again.arguments != recording.arguments ||
        again.exitStatus != recording.exitStatus)
        std::abort();

    ReplayPlatform platform(std::move(recording.operations));
    (void)platform.Finish();
    return 0;
}
