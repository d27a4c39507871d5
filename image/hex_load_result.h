// SPDX-License-Identifier: MIT
// Why a HEX file did not load, for callers that show more than the upgrade's one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrove {

enum class HexRecordProblem {
    None,
    Checksum,        // the bytes of the record do not sum to 0 modulo 256
    TooShort,        // the record's rest ends before its bytes and checksum
    NotHexDigit,     // a character where a hex digit is due
    HeaderTooShort,  // the line ends before the count, address and type
    NulByte,         // a NUL byte in the line: the file is damaged
};

struct HexLoadResult {
    // CutShort: the file does not end with its end-of-file record, or its last record is cut inside its line.
    // NotHex: no line of the file is a record.
    enum class Failure { None, File, Memory, Record, CutShort, NotHex };
    Failure failure = Failure::None;
    std::string fileProblem;  // File: why the file cannot be read
    // Record: the failing record line, counted from 1, and what is wrong with it. CutShort: the file's
    // last line, or the line of the record cut short (recordCut, problem then says how).
    size_t line = 0;
    bool recordCut = false;         // CutShort: the last record ends inside its line
    bool endRecordEarlier = false;  // CutShort: an end-of-file record came before the last record
    HexRecordProblem problem = HexRecordProblem::None;
    uint8_t checksumFound = 0, checksumNeeded = 0;  // Checksum
    size_t digitsFound = 0, digitsNeeded = 0;       // TooShort: hex digits after the type; HeaderTooShort: after ":"
    size_t column = 0;                              // NotHexDigit, NulByte: its position in the line, from 1
    unsigned char character = 0;                    // NotHexDigit
};

// One line for a user, to follow the file's name: "line 12: checksum is 0xF3, the record needs 0xF2",
// "cannot read: not a regular file (a FIFO)", "line 580: no end-of-file record: the file is cut short".
// Empty when nothing failed.
std::string DescribeHexLoadResult(const HexLoadResult& result);

// Why a file without an end-of-file record fails.
extern const char* const HEX_CUT_SHORT_REASON;
// Why a file whose last record is not its end-of-file record fails, when an earlier one was read.
extern const char* const HEX_CUT_AFTER_END_REASON;
// Why a file without any record line fails.
extern const char* const HEX_NOT_HEX_REASON;

}  // namespace kestrove
