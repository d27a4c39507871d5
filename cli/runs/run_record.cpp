// SPDX-License-Identifier: MIT
#include "cli/runs/run_record.h"

#include "cli/runs/exit_codes.h"
#include "image/firmware_image.h"

namespace kestrove::cli {

namespace {

constexpr size_t TIME_PREFIX_LENGTH = 11;  // "%H:%M:%S   "

// The upgrade's lines for a firmware file that cannot be used on this device; nothing was written.
std::vector<std::string> RefusalLines() {
    std::vector<std::string> lines = {
        "Please select a hex file first!\n",
        "Unable to open hex file!\n",
        "The *.hex file is not suitable for this deivce(01)!",
        "Get bin information failed!",
        "Unknown Hex!",
        "No enough NVM size!",
        "The *.hex file is not suitable for the device's NVM type!",
        "The new firmware does not fit in the device's memory!",
        "The new firmware would overwrite the running firmware!",
    };
    for (int result : {IMAGE_UNKNOWN_DS, IMAGE_READ_FAILED, IMAGE_NO_SECTION, -1})
        lines.push_back(ImageLoadErrorLine(result));
    return lines;
}

}  // namespace

bool IsLogLine(const std::string& line, const std::string& text) {
    if (line == text) return true;
    return line.size() == text.size() + TIME_PREFIX_LENGTH && line.compare(TIME_PREFIX_LENGTH, text.size(), text) == 0;
}

const char* StatusName(RunStatus status) {
    switch (status) {
        case RunStatus::Upgraded: return "upgraded";
        case RunStatus::Unconfirmed: return "unconfirmed";
        case RunStatus::Failed: return "failed";
        case RunStatus::Refused: return "refused";
        case RunStatus::Ready: return "ready";
        case RunStatus::Interrupted: return "interrupted";
    }
    return "failed";
}

int FailureExit(const std::vector<std::string>& lines) {
    static const std::vector<std::string> refusals = RefusalLines();
    for (const std::string& line : lines) {
        if (IsLogLine(line, "Upgrading has been canceled for low battery! ")) return EXIT_LOW_BATTERY;
        for (const std::string& refusal : refusals)
            if (IsLogLine(line, refusal)) return EXIT_REFUSED;
    }
    return EXIT_FAILED;
}

int CombinedExit(const std::vector<RunRecord>& records) {
    for (const RunRecord& record : records)
        if (record.exit != EXIT_OK) return record.exit;
    return EXIT_OK;
}

}  // namespace kestrove::cli
