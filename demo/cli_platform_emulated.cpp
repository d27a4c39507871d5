// kestrove-cli-emulated: the kestrove-cli commands on the demo's emulated device instead of the
// machine's HID devices, for the tests and for trying the command line without a device. Never part
// of kestrove-cli itself.
//
// The emulated device, set through the environment (this build only):
//   KESTROVE_EMULATED_DEVICE=none   no device attached
//   KESTROVE_EMULATED_FAULT=K       the device loses its power right after answering its K-th request
// and one more command, `write-sample`, writes the HEX file of the newer firmware.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli_command.h"
#include "cli/cli_platform.h"
#include "demo/demo_rig.h"

namespace kestrove::cli {

std::shared_ptr<HidPlatform> CreateCliPlatform(std::string& error) {
    demo::DemoOptions options;
    const char* device = std::getenv("KESTROVE_EMULATED_DEVICE");
    if (device && !std::strcmp(device, "none")) options.attach = false;
    std::shared_ptr<EmulatedRig> rig = demo::MakeDemoRig(options);
    if (const char* fault = std::getenv("KESTROVE_EMULATED_FAULT")) {
        char* end = nullptr;
        const unsigned long k = std::strtoul(fault, &end, 10);
        if (!end || *end != '\0' || k == 0) {
            error = "KESTROVE_EMULATED_FAULT must be a request number from 1";
            return nullptr;
        }
        rig->firmware->ScheduleFault(Fault::PowerCutAfterAnswer(static_cast<unsigned>(k)));
    }
    // The platform lives inside the rig: share the rig's ownership.
    return std::shared_ptr<HidPlatform>(rig, &rig->platform);
}

namespace {

int RunWriteSample(int argc, char** argv) {
    std::string path;
    demo::DemoOptions options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--device-id") && i + 1 < argc) {
            options.fileIdentity = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 16));
        } else if (path.empty() && argv[i][0] != '-') {
            path = argv[i];
        } else {
            std::fprintf(stderr, "usage: write-sample PATH [--device-id HEX]\n");
            return 2;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: write-sample PATH [--device-id HEX]\n");
        return 2;
    }
    options.attach = false;
    const EmulatedRig rig(demo::DemoRigOptions(options));
    if (!rig.WriteHex(path)) {
        std::fprintf(stderr, "write-sample: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}

const bool registered = RegisterCliCommand(
    {"write-sample", "PATH [--device-id HEX]",
     "write the emulated device's newer firmware as a HEX file (made for another device id if given)",
     RunWriteSample});

}  // namespace
}  // namespace kestrove::cli
