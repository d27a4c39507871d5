#include "demo/demo_rig.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kestrove::demo {

namespace {
// Reboot time on the virtual clock: shorter than the upgrade's wait after the reset.
constexpr uint32_t VIRTUAL_REBOOT_AWAY_MS = 500;
}  // namespace

RigOptions DemoRigOptions(const DemoOptions& demo) {
    RigOptions o;
    o.layout = RigLayout::Type1Ss0000(0x3000);
    o.runningVersion = DEMO_RUNNING_VERSION;
    o.fileVersion = DEMO_SAMPLE_VERSION;
    o.deviceId = DEMO_DEVICE_ID;
    o.fileIdentity = demo.fileIdentity;
    o.vendorId = DEMO_VENDOR_ID;
    o.productId = DEMO_PRODUCT_ID;
    o.usagePage = DEMO_USAGE_PAGE;
    o.usage = DEMO_USAGE;
    o.name = "Kestrove Demo Remote";
    o.bdAddress = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    o.battery = demo.battery;
    o.attach = demo.attach;
    o.clock = demo.clock;
    return o;
}

std::shared_ptr<EmulatedRig> MakeDemoRig(const DemoOptions& options) {
    auto rig = std::make_shared<EmulatedRig>(DemoRigOptions(options));
    rig->platform.SetReportLatency(options.latencyMs);
    if (options.clock == EmulatedClock::Virtual) rig->firmware->SetRebootAwayMs(VIRTUAL_REBOOT_AWAY_MS);
    return rig;
}

std::string SampleFileName() {
    char name[64];
    std::snprintf(name, sizeof name, "kestrove-sample-v%03X.hex", DEMO_SAMPLE_VERSION);
    return name;
}

std::string WriteSampleFile(const EmulatedRig& rig, const std::string& folder) {
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (!dir.empty() && rig.WriteHex(dir + SampleFileName())) return dir + SampleFileName();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrove-demo-XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::string();
    const std::string path = pattern + "/" + SampleFileName();
    return rig.WriteHex(path) ? path : std::string();
}

}  // namespace kestrove::demo
