// SPDX-License-Identifier: MIT
#include "cli/runs/device_information.h"

#include <cerrno>
#include <memory>

#include "cli/output/console_window.h"
#include "cli/output/shell_word.h"
#include "cli/runs/device_discovery.h"
#include "cli/runs/device_selection.h"
#include "cli/runs/open_remedy.h"
#include "devinfo/device_info.h"
#include "hid/hid_device.h"
#include "io/terminal_text.h"
#include "protocol/commands.h"
#include "protocol/result_codes.h"

namespace kestrove::cli {

namespace {

// The given paths are asked one after the other on the calling thread, and each answer is printed
// before the next path is asked. An answer's problem text decides what is printed: when it is
// empty the information block follows, otherwise a question mark and the reason. A path that fails
// does not stop those after it.
std::string FailureText(const char* what, int code) {
    const char* message = ResultMessage(code);
    // A code without a message gives a null pointer, which must not reach the string
    // concatenation.
    return std::string("no answer to the ") + what + " query: " + (message ? message : "refused");
}

}  // namespace

DeviceAnswer AskDevice(HidPlatform& platform, const DeviceCriteria& criteria, const std::string& path) {
    DeviceAnswer answer;
    CHidDevice device(platform);
    ApplyCriteria(device, criteria);
    if (!FindDevice(device, path)) {
        // The open error stays 0 here, so no remedy lines are printed for this case.
        answer.problem = "can no longer be examined: it went away or changed";
        return answer;
    }
    const std::shared_ptr<HidHandleOwner> handle = device.WorkingHandle();
    if (!handle || !handle->Valid()) {
        // Asked on the thread that opened; a platform that cannot tell still failed.
        answer.openError = platform.LastOpenError() != 0 ? platform.LastOpenError() : EIO;
        answer.problem = "cannot be opened for reading and writing: " + OpenErrorText(answer.openError);
        return answer;
    }
    uint32_t nvmSize = 0;
    uint16_t deviceId = 0;
    int code = GetDeviceName(device, answer.name);
    // The first failure ends the chain. If the name is read but the version query fails, the name
    // stays filled and the address stays all zero, so problem must be tested before the other
    // fields are used.
    if (code != RESULT_OK) {
        answer.problem = FailureText("name", code);
    } else if ((code = GetDeviceVersion(device, answer.number, answer.build)) != RESULT_OK) {
        answer.problem = FailureText("version", code);
    } else if ((code = GetDeviceInfo(device, nvmSize, deviceId, answer.address, answer.battery)) != RESULT_OK) {
        answer.problem = FailureText("information", code);
    }
    return answer;
}

size_t PrintDeviceInformation(HidPlatform& platform, const DeviceCriteria& criteria,
                              const std::vector<std::string>& paths, std::FILE* out, const OpenRemedyLines& remedy) {
    ConsoleWindow window(platform, out, false);
    size_t answered = 0;
    for (const std::string& path : paths) {
        const DeviceAnswer answer = AskDevice(platform, criteria, path);
        // The address and the node first: what --address and --device take; then the whole path, quoted.
        std::fprintf(out, "\n%s  %s\n", answer.problem.empty() ? AddressText(answer.address).c_str() : "?",
                     NodeAndPathText(path).c_str());
        if (!answer.problem.empty()) {
            std::fprintf(out, "   %s\n", answer.problem.c_str());
            // An empty remedy must not be called: std::function would throw.
            if (answer.openError != 0 && remedy)
                for (const std::string& line : remedy(answer.openError)) std::fprintf(out, "   %s\n", line.c_str());
            continue;
        }
        // Pushes out the heading before the window logs the block beneath it.
        std::fflush(out);
        LogDeviceInformation(window, answer.name, answer.number, answer.build, answer.address, answer.battery);
        ++answered;
    }
    // Paths that failed skipped the flush in the loop, so their lines are pushed out here.
    std::fflush(out);
    return answered;
}

}  // namespace kestrove::cli
