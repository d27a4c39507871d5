// SPDX-License-Identifier: MIT
#include "cli/runs/run_record.h"

#include "cli/runs/exit_codes.h"

namespace kestrove::cli {

namespace {

// Eight characters of time, as in 12:34:56, and three spaces make 11.
constexpr size_t TIME_PREFIX_LENGTH = 11;  // "%H:%M:%S   "

}  // namespace

bool IsLogLine(const std::string& line, const std::string& text) {
    if (line == text) return true;
    // The length test comes first because compare throws when its start lies past the end of the
    // line. The 11 prefix characters themselves are not examined.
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

int FailureExit(const std::vector<std::string>& lines) { return ReasonExit(FailureReason(lines, std::string())); }

// Order decides, not severity: exits 0, 4, 1 give 4. An empty list gives EXIT_OK.
int CombinedExit(const std::vector<RunRecord>& records) {
    for (const RunRecord& record : records)
        if (record.exit != EXIT_OK) return record.exit;
    return EXIT_OK;
}

}  // namespace kestrove::cli
