// SPDX-License-Identifier: MIT
#include "image/hex_load_result.h"

#include <cstdio>

namespace kestrove {

const char* const HEX_CUT_SHORT_REASON = "no end-of-file record: the file is cut short";

namespace {

std::string RecordProblem(const HexLoadResult& r) {
    char text[128];
    switch (r.problem) {
        case HexRecordProblem::Checksum:
            std::snprintf(text, sizeof text, "checksum is 0x%02X, the record needs 0x%02X", r.checksumFound,
                          r.checksumNeeded);
            break;
        case HexRecordProblem::TooShort:
            std::snprintf(text, sizeof text, "record too short: %zu hex digits after the type, %zu needed",
                          r.digitsFound, r.digitsNeeded);
            break;
        case HexRecordProblem::NotHexDigit:
            // The character may be anything: printed only when it is plain ASCII.
            if (r.character > 0x20 && r.character < 0x7F)
                std::snprintf(text, sizeof text, "'%c' at column %zu is not a hex digit", r.character, r.column);
            else
                std::snprintf(text, sizeof text, "byte 0x%02X at column %zu is not a hex digit", r.character, r.column);
            break;
        default: std::snprintf(text, sizeof text, "bad record"); break;
    }
    return text;
}

}  // namespace

std::string DescribeHexLoadResult(const HexLoadResult& result) {
    switch (result.failure) {
        case HexLoadResult::Failure::None: return std::string();
        case HexLoadResult::Failure::File: return "cannot read: " + result.fileProblem;
        case HexLoadResult::Failure::Memory: return "out of memory";
        case HexLoadResult::Failure::Record:
            return "line " + std::to_string(result.line) + ": " + RecordProblem(result);
        case HexLoadResult::Failure::CutShort: {
            const std::string where = result.line > 0 ? "line " + std::to_string(result.line) + ": " : "";
            return where + HEX_CUT_SHORT_REASON;
        }
    }
    return std::string();
}

}  // namespace kestrove
