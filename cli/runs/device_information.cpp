// SPDX-License-Identifier: MIT
#include "cli/runs/device_information.h"

#include <cerrno>
#include <memory>

#include "cli/output/console_window.h"
#include "cli/runs/open_remedy.h"
#include "devinfo/device_info.h"
#include "hid/hid_device.h"
#include "io/terminal_text.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"

namespace kestrove::cli {

namespace {

void PrintFailure(std::FILE* out, const char* what, int code) {
    const char* message = ResultMessage(code);
    std::fprintf(out, "   no answer to the %s query: %s\n", what, message ? message : "refused");
}

}  // namespace

size_t PrintDeviceInformation(HidPlatform& platform, const DeviceCriteria& criteria,
                              const std::vector<std::string>& paths, std::FILE* out, const OpenRemedyLines& remedy) {
    ConsoleWindow window(platform, out, false);
    CHidDevice& device = window.Device();
    device.m_VendorID = criteria.vendorId;
    device.m_ProductID = criteria.productId;
    device.m_UsagePage = criteria.usagePage;
    device.m_Usage = criteria.usage;

    size_t answered = 0;
    for (const std::string& path : paths) {
        std::fprintf(out, "\n%s\n", TerminalSafe(path).c_str());
        if (!FindDevice(device, path)) {
            std::fprintf(out, "   can no longer be examined: it went away or changed\n");
            continue;
        }
        const std::shared_ptr<HidHandleOwner> handle = device.WorkingHandle();
        if (!handle || !handle->Valid()) {
            // Asked on the thread that opened; a platform that cannot tell still failed.
            const int error = platform.LastOpenError() != 0 ? platform.LastOpenError() : EIO;
            std::fprintf(out, "   cannot be opened for reading and writing: %s\n", OpenErrorText(error).c_str());
            if (remedy)
                for (const std::string& line : remedy(error)) std::fprintf(out, "   %s\n", line.c_str());
            continue;
        }
        std::string name, number, build;
        uint32_t nvmSize = 0;
        uint16_t deviceId = 0;
        uint8_t address[6] = {};
        uint8_t battery = 0;
        int code = GetDeviceName(device, name);
        if (code != RESULT_OK) {
            PrintFailure(out, "name", code);
            continue;
        }
        code = GetDeviceVersion(device, number, build);
        if (code != RESULT_OK) {
            PrintFailure(out, "version", code);
            continue;
        }
        code = GetDeviceInfo(device, nvmSize, deviceId, address, battery);
        if (code != RESULT_OK) {
            PrintFailure(out, "information", code);
            continue;
        }
        std::fflush(out);
        LogDeviceInformation(window, name, number, build, address, battery);
        ++answered;
    }
    std::fflush(out);
    return answered;
}

}  // namespace kestrove::cli
