// SPDX-License-Identifier: MIT
#include "image/hex_load_result.h"

#include <cstdio>

namespace kestrove {

// Turns the outcome of a HEX load into one line of text for a user. DescribeHexLoadResult chooses
// the wording by the kind of failure and, for a damaged or cut record, leaves the details to
// RecordProblem. RecordProblem reads just the fields that belong to the problem it is given, so
// these must be filled in beforehand. The reason strings are constants with external linkage, so
// other code can use the same words.
const char* const HEX_CUT_SHORT_REASON = "no end-of-file record: the file is cut short";
const char* const HEX_CUT_AFTER_END_REASON = "the last record is not an end-of-file record: the file is cut short";
const char* const HEX_NOT_HEX_REASON = "not an Intel HEX file: no record lines";

namespace {

std::string RecordProblem(const HexLoadResult& r) {
    // Large enough for the longest message even when both %zu values have 20 digits, about 103
    // characters.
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
        case HexRecordProblem::HeaderTooShort:
            std::snprintf(text, sizeof text, "record too short: %zu hex digits after the colon, at least %zu needed",
                          r.digitsFound, r.digitsNeeded);
            break;
        case HexRecordProblem::NulByte:
            std::snprintf(text, sizeof text, "NUL byte at column %zu: the file is damaged", r.column);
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
            // Lines count from 1, so 0 means that no line was noted and the prefix is left out.
            const std::string where = result.line > 0 ? "line " + std::to_string(result.line) + ": " : "";
            if (result.recordCut) return where + RecordProblem(result) + ": the file is cut short";
            return where + (result.endRecordEarlier ? HEX_CUT_AFTER_END_REASON : HEX_CUT_SHORT_REASON);
        }
        case HexLoadResult::Failure::NotHex: return HEX_NOT_HEX_REASON;
    }
    // Reached only by a value outside the enum, since each case above returns.
    return std::string();
}

}  // namespace kestrove
