// SPDX-License-Identifier: MIT
#include "cli/runs/device_discovery.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "devinfo/device_info.h"
#include "hid/hid_device.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"

namespace kestrove::cli {

namespace {

// Matching interfaces are found in stages: the paths are enumerated, each is matched in turn on
// the calling thread, and then the matches are asked for their address, on several threads when
// there is more than one. Each query works through a device record of its own and writes only to
// its own entry, so the threads share no result. The results are read after the last join and
// appended in enumeration order, and twins are marked at the end, once the addresses are known.
struct Probe {
    std::string path;
    bool matches = false;
    std::string address;
    int openError = 0;
};

void ProbeInterface(HidPlatform& platform, const DeviceCriteria& criteria, Probe& probe) {
    CHidDevice device(platform);
    ApplyCriteria(device, criteria);
    if (!FindDevice(device, probe.path)) return;
    probe.matches = true;
    // The search can succeed without leaving a usable handle, so a match and an open failure are
    // recorded separately.
    const std::shared_ptr<HidHandleOwner> handle = device.WorkingHandle();
    if (!handle || !handle->Valid()) {
        // Asked on the thread that opened. A platform that cannot tell still failed.
        probe.openError = platform.LastOpenError() != 0 ? platform.LastOpenError() : EIO;
        return;
    }
    uint32_t nvmSize = 0;
    uint16_t deviceId = 0;
    uint8_t address[6] = {};
    uint8_t battery = 0;
    if (GetDeviceInfo(device, nvmSize, deviceId, address, battery) == RESULT_OK) probe.address = AddressText(address);
}

// Devices from first on that share their address with another one of them.
void MarkTwins(std::vector<FoundDevice>& found, size_t first) {
    // Entries before first are neither marked nor compared. With addresses A, B, A and an empty
    // one, the first and third are marked; empty addresses never make twins.
    for (size_t i = first; i < found.size(); ++i)
        for (size_t k = first; k < found.size(); ++k)
            if (k != i && !found[i].address.empty() && found[k].address == found[i].address) found[i].twin = true;
}

}  // namespace

void ApplyCriteria(CHidDevice& device, const DeviceCriteria& criteria) {
    device.m_VendorID = criteria.vendorId;
    device.m_ProductID = criteria.productId;
    device.m_UsagePage = criteria.usagePage;
    device.m_Usage = criteria.usage;
}

std::string ReadDeviceAddress(HidPlatform& platform, const DeviceCriteria& criteria, const std::string& path,
                              int* openError) {
    Probe probe;
    probe.path = path;
    ProbeInterface(platform, criteria, probe);
    // Written on every call: 0 also stands for an interface that does not match, so it does not
    // prove a match by itself.
    if (openError) *openError = probe.openError;
    return probe.address;
}

bool FindMatchingDevices(HidPlatform& platform, const DeviceCriteria& criteria, std::vector<FoundDevice>& found,
                         const DiscoveryThreadStarter& startThread) {
    std::vector<Probe> probes;
    {
        std::unique_ptr<HidInterfaceSet> set = platform.GetInterfaceSet();
        if (!set) return false;
        for (size_t index = 0;; ++index) {
            std::string path;
            const EnumResult result = set->Enumerate(index, path);
            if (result == EnumResult::NoMoreItems || result == EnumResult::Failed) break;
            // Any other result skips this index only, while a failure ends the loop and keeps the
            // paths gathered so far.
            if (result == EnumResult::Ok) probes.push_back({path, false, std::string()});
        }
    }
    // Which interfaces match: no exchange, one after the other.
    std::vector<Probe*> matching;
    for (Probe& probe : probes) {
        CHidDevice device(platform);
        ApplyCriteria(device, criteria);
        probe.matches = FindDevice(device, probe.path);
        // These pointers stay valid because nothing is added to probes from here on.
        if (probe.matches) matching.push_back(&probe);
    }
    // Each device answers in its own time: several are asked all at once (one on this thread).
    std::vector<std::thread> threads;
    for (Probe* probe : matching) {
        // The pointer is captured by value because the loop variable changes while earlier threads
        // still run.
        auto ask = [&platform, &criteria, probe] {
            probe->address = ReadDeviceAddress(platform, criteria, probe->path, &probe->openError);
        };
        if (matching.size() == 1) {
            ask();
            continue;
        }
        try {
            threads.push_back(startThread ? startThread(ask) : std::thread(ask));
        } catch (const std::system_error&) {
            ask();  // the machine gives no more threads: this device on this one
        }
    }
    // The threads refer to locals of this function and fill the entries read below, so all must
    // end first.
    for (std::thread& thread : threads) thread.join();
    const size_t first = found.size();
    for (const Probe& probe : probes)
        if (probe.matches) found.push_back({probe.path, probe.address, probe.openError});
    MarkTwins(found, first);
    return true;
}

}  // namespace kestrove::cli
