// SPDX-License-Identifier: MIT
#include "image/hex_loader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "io/regular_file.h"

namespace kestrove {

namespace {

// Value of each character as a hex digit, or -1.
struct HexDigits {
    int8_t value[256];
    constexpr HexDigits() : value() {
        // Every entry starts as "not a digit"; the loops below then overwrite the digits, so 'b'
        // and 'B' both give 11.
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<int8_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<int8_t>(10 + i);
            value['A' + i] = static_cast<int8_t>(10 + i);
        }
    }
};
constexpr HexDigits kHex;

// Reads the two hex digits at text as a byte; false if either is not a hex digit.
inline bool ReadByte(const char* text, uint32_t& value) {
    // The cast matters where char is signed: a byte above 0x7F would otherwise index before the
    // table.
    const int high = kHex.value[static_cast<unsigned char>(text[0])];
    const int low = kHex.value[static_cast<unsigned char>(text[1])];
    // -1 has its sign bit set, so the OR is negative when either digit is bad: "3g" gives 3 | -1 =
    // -1.
    if ((high | low) < 0) return false;
    value = static_cast<uint32_t>(high << 4 | low);
    return true;
}

// The first two digits are the high byte: "1A2B" gives 0x1A2B. On failure value is left alone.
inline bool ReadWord(const char* text, uint32_t& value) {
    uint32_t high, low;
    if (!ReadByte(text, high) || !ReadByte(text + 2, low)) return false;
    value = high << 8 | low;
    return true;
}

// The record types the loader acts on; for other types Record checks the form and then skips them.
constexpr uint32_t TYPE_DATA = 0x00;
constexpr uint32_t TYPE_END_OF_FILE = 0x01;
constexpr uint32_t TYPE_SEGMENT = 0x02;
constexpr uint32_t TYPE_LINEAR = 0x04;

}  // namespace

// Starts a load and resets the state of an earlier one. The caller owns the image and must keep it
// alive until Finish, since image_ is a plain pointer to it.
bool HexLoader::Begin(uint8_t fill, std::unique_ptr<FirmwareImage>& image) {
    image.reset(new (std::nothrow) FirmwareImage);
    result_ = HexLoadResult();
    if (!image) {
        result_.failure = HexLoadResult::Failure::Memory;
        return false;
    }
    // A new FirmwareImage has undefined bytes; the fill gives a value to each address that no
    // record covers.
    std::memset(image->bytes.data(), fill, image->bytes.size());
    image_ = image.get();
    mode_ = Mode::None;
    segment_ = 0;
    endAddress_ = 0;
    failed_ = failureFound_ = contentAfterFailure_ = false;
    recordSeen_ = lastRecordIsEnd_ = endSeen_ = false;
    pending_ = false;
    pendingLength_ = 0;
    lines_ = lineBytes_ = nulColumn_ = 0;
    return true;
}

namespace {

// The rest of a record line ends at the first white space or NUL.
size_t RestLength(const char* rest, size_t room) {
    // The carriage return of a CRLF line counts as white space, so it is not taken for a bad
    // digit.
    size_t n = 0;
    while (n < room && rest[n] != '\0' && !std::isspace(static_cast<unsigned char>(rest[n]))) ++n;
    return n;
}

// An empty line is blank. A NUL is not white space, so a line that holds one is not blank.
bool IsBlank(const char* line, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!std::isspace(static_cast<unsigned char>(line[i]))) return false;
    return true;
}

// A record line taken apart: its header and the hex digits of its rest.
struct RecordFields {
    uint32_t count = 0, address = 0, type = 0;
    // Points into the line given to ParseRecord and is usable only while that buffer keeps the
    // line.
    const char* rest = nullptr;
};

// Digits where digits are due: false, with the first that is not one in problem.
bool AllHex(const char* line, size_t from, size_t to, HexLoadResult& problem) {
    for (size_t i = from; i < to; ++i) {
        if (kHex.value[static_cast<unsigned char>(line[i])] >= 0) continue;
        problem.problem = HexRecordProblem::NotHexDigit;
        problem.column = i + 1;
        problem.character = static_cast<unsigned char>(line[i]);
        return false;
    }
    return true;
}

// The form of a record line (it begins with ":"): false, with problem set, when it is damaged.
bool ParseRecord(const char* line, size_t length, RecordFields& fields, HexLoadResult& problem) {
    // Both callers have checked that the line holds at least the ":", so length - 1 cannot wrap.
    const size_t header = RestLength(line + 1, length - 1);
    // Digits are checked before the length, so a short header with a wrong character counts as
    // NotHexDigit and not as a possible cut.
    if (!AllHex(line, 1, 1 + std::min<size_t>(header, 8), problem)) return false;
    if (header < 8) {
        problem.problem = HexRecordProblem::HeaderTooShort;
        problem.digitsFound = header;
        // The shortest record: two digits of count, four of address, two of type and two of
        // checksum.
        problem.digitsNeeded = 10;
        return false;
    }
    // The results need no test, as AllHex has passed these eight digits. ":10010000" gives count
    // 0x10, address 0x0100 and type 0x00.
    ReadByte(line + 1, fields.count);
    ReadWord(line + 3, fields.address);
    ReadByte(line + 7, fields.type);
    fields.rest = line + 9;
    // The value of an extended address record is two bytes whatever the count field says.
    const bool extended = fields.type == TYPE_SEGMENT || fields.type == TYPE_LINEAR;
    // Two digits for each byte and two for the checksum: a count of 0x10 needs 34. An extended
    // record needs four digits of value and two of checksum.
    const size_t needed = extended ? 6 : 2 * fields.count + 2;
    const size_t restLength = RestLength(fields.rest, length - 9);
    if (restLength < needed) {
        problem.problem = HexRecordProblem::TooShort;
        problem.digitsFound = restLength;
        problem.digitsNeeded = needed;
        return false;
    }
    // Characters after the needed digits are not looked at.
    return AllHex(line, 9, 9 + needed, problem);
}

// Whether the rest holds count bytes and a checksum that bring sum to 0 modulo 256 (the form is checked).
bool ChecksumRight(const char* rest, uint32_t count, uint32_t sum) {
    // Runs up to and including count, because the byte after the data is the checksum. For
    // ":00000001FF" sum comes in as 1, and adding 0xFF makes 0x100, whose low byte is 0.
    for (uint32_t i = 0; i <= count; ++i) {
        uint32_t byte = 0;
        ReadByte(rest + 2 * i, byte);
        sum += byte;
    }
    return (sum & 0xFF) == 0;
}

bool IsCut(HexRecordProblem problem) {
    return problem == HexRecordProblem::TooShort || problem == HexRecordProblem::HeaderTooShort;
}

}  // namespace

bool HexLoader::Line(const char* line, size_t length, size_t nulColumn) {
    // Tested before the ":", so a NUL fails the line even when it is not a record.
    if (nulColumn != 0) {
        result_.problem = HexRecordProblem::NulByte;
        result_.column = nulColumn;
        return false;
    }
    if (length == 0 || line[0] != ':') return true;  // not a record line
    return Record(line, length);
}

bool HexLoader::Record(const char* line, size_t length) {
    RecordFields r;
    if (!ParseRecord(line, length, r, result_)) return false;
    // Set before the checksum is tested: a well-formed record with a wrong checksum still shows
    // that this is a HEX file.
    recordSeen_ = true;
    // Cleared by each well-formed record and set again only by a good end-of-file record, so a
    // record after the end record makes Finish report CutShort.
    lastRecordIsEnd_ = false;
    const auto checksumWrong = [&](uint32_t sum, uint32_t checksum) {
        result_.problem = HexRecordProblem::Checksum;
        result_.checksumFound = static_cast<uint8_t>(checksum);
        // The value that brings the sum to 0 modulo 256: a sum ending in 0x0E needs 0xF2. For a
        // sum ending in 0x00 the cast turns 0x100 into 0.
        result_.checksumNeeded = static_cast<uint8_t>(0x100 - (sum & 0xFF));
        return false;
    };
    // The checksum runs over single bytes, so the address is added as its high and low halves.
    uint32_t sum = r.count + (r.address >> 8) + (r.address & 0xFF) + r.type;

    if (r.type == TYPE_DATA) {
        // Without this, start + r.count - 1 below would wrap for an empty record at address 0 and
        // give a huge end address.
        if (r.count == 0) return true;
        // A segment counts in units of 16 bytes: segment 0x0100 with address 0x0020 gives 0x1020.
        // The largest result, 0x10FFEF, fits 32 bits.
        const uint32_t start = mode_ == Mode::Segment ? segment_ * 16 + r.address : r.address;
        if (start + r.count > FIRMWARE_IMAGE_SIZE) return true;  // beyond 0xFFFF: skipped whole
        for (uint32_t i = 0; i < r.count; ++i) {
            uint32_t byte = 0;
            ReadByte(r.rest + 2 * i, byte);
            image_->bytes[start + i] = static_cast<uint8_t>(byte);
            sum += byte;
        }
        uint32_t checksum = 0;
        ReadByte(r.rest + 2 * r.count, checksum);
        if (((sum + checksum) & 0xFF) != 0) return checksumWrong(sum, checksum);  // the bytes stay in the buffer
        // The address of the last byte, not one past it: 16 bytes at 0x0100 give 0x010F. Taking
        // the maximum lets records come in any order.
        endAddress_ = std::max(endAddress_, start + r.count - 1);
        return true;
    }

    if (r.type == TYPE_SEGMENT || r.type == TYPE_LINEAR) {
        const Mode mode = r.type == TYPE_SEGMENT ? Mode::Segment : Mode::Linear;
        // The first extended record chooses the mode, which then holds until the next Begin.
        if (mode_ == Mode::None) mode_ = mode;
        if (mode_ != mode) return true;  // the other kind of extended record: no checksum test
        uint32_t value = 0, checksum = 0;
        ReadWord(r.rest, value);
        ReadByte(r.rest + 4, checksum);
        sum += (value >> 8) + (value & 0xFF);
        if (((sum + checksum) & 0xFF) != 0) return checksumWrong(sum, checksum);
        if (mode == Mode::Segment) segment_ = value;
        return true;
    }
    // A damaged end-of-file record does not end the file.
    if (r.type == TYPE_END_OF_FILE && ChecksumRight(r.rest, r.count, sum)) lastRecordIsEnd_ = endSeen_ = true;
    return true;  // start addresses and unknown types are skipped
}

// Looks at the lines after a failure without loading them, to learn whether the file goes on and
// whether it has a well-formed record. The scratch result keeps result_ describing the first
// problem.
void HexLoader::Probe(const char* line, size_t length, size_t nulColumn) {
    if (!IsBlank(line, length)) contentAfterFailure_ = true;
    HexLoadResult scratch;
    RecordFields fields;
    if (nulColumn == 0 && length > 0 && line[0] == ':' && ParseRecord(line, length, fields, scratch))
        recordSeen_ = true;
}

// True once later lines can no longer change which kind of failure is reported.
bool HexLoader::FailureSettled() const {
    // A cut record may be the file's end; a file without records is no HEX file, whatever failed in it.
    return recordSeen_ && (!IsCut(result_.problem) || contentAfterFailure_);
}

// Makes the failure final: Feed and Finish return false from here on. For NotHex the line and
// problem noted earlier are wiped, as they would describe a record the file does not have.
void HexLoader::Settle(HexLoadResult::Failure failure) {
    failed_ = true;
    result_.failure = failure;
    if (failure == HexLoadResult::Failure::NotHex) {
        const HexLoadResult none;
        result_ = none;
        result_.failure = failure;
    }
}

bool HexLoader::LineFailed(const char* line, size_t length) {
    ++lines_;
    // Copied first, because the next statement resets the counters for the following line.
    const size_t nulColumn = nulColumn_;
    nulColumn_ = lineBytes_ = 0;
    if (failureFound_) {
        Probe(line, length, nulColumn);
    } else if (!Line(line, length, nulColumn)) {
        failureFound_ = true;
        result_.line = lines_;
    } else {
        return false;
    }
    if (FailureSettled()) Settle(HexLoadResult::Failure::Record);
    return failed_;
}

// Sees each piece in full, before Feed trims it to LINE_KEEP, so a NUL beyond the kept part is
// still found. Only the first one counts: at index 4 of a piece that follows 100 bytes of the same
// line, its column is 105.
void HexLoader::NoteNul(const char* piece, size_t size) {
    if (nulColumn_ == 0)
        if (const void* nul = std::memchr(piece, '\0', size))
            nulColumn_ = lineBytes_ + static_cast<size_t>(static_cast<const char*>(nul) - piece) + 1;
    lineBytes_ += size;
}

// Takes the text in parts cut at any place. A line that lies whole in one part is read where it
// is; one split between parts is collected in pendingLine_ first. False means that the load has
// failed for good.
bool HexLoader::Feed(const char* data, size_t size) {
    if (failed_ || !image_) return false;
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = newline ? newline : end;
        NoteNul(p, static_cast<size_t>(lineEnd - p));
        if (pending_ || !newline) {
            // Join with the part kept from earlier parts, keeping at most LINE_KEEP characters.
            const size_t room = LINE_KEEP - pendingLength_;
            const size_t take = std::min(room, static_cast<size_t>(lineEnd - p));
            std::memcpy(pendingLine_ + pendingLength_, p, take);
            pendingLength_ += take;
            pending_ = true;
            // The part ended inside a line; the rest comes with the next Feed, or Finish takes the
            // line as it stands.
            if (!newline) return true;
            pending_ = false;
            const size_t length = pendingLength_;
            pendingLength_ = 0;
            if (LineFailed(pendingLine_, length)) return false;
        } else if (LineFailed(p, std::min(static_cast<size_t>(lineEnd - p), LINE_KEEP))) {
            return false;
        }
        p = newline + 1;
    }
    return true;
}

// Call once after the last Feed. It handles a last line without a newline, then decides the
// failures that needed the end of the file to be known. endAddress is written only on success.
bool HexLoader::Finish(uint32_t& endAddress) {
    if (failed_ || !image_) return false;
    if (pending_) {
        pending_ = false;
        if (LineFailed(pendingLine_, pendingLength_)) return false;
    }
    if (failureFound_) {
        // Only blank lines followed the short record, so the file stopped inside it. This holds
        // even when no complete record came before.
        if (IsCut(result_.problem) && !contentAfterFailure_) {
            result_.recordCut = true;
            Settle(HexLoadResult::Failure::CutShort);
        } else {
            // A failure still open here has no well-formed record beside it: a text file with a
            // stray ":note" line ends as NotHex.
            Settle(recordSeen_ ? HexLoadResult::Failure::Record : HexLoadResult::Failure::NotHex);
        }
        return false;
    }
    if (!recordSeen_) {
        Settle(HexLoadResult::Failure::NotHex);
        return false;
    }
    if (!lastRecordIsEnd_) {
        result_.line = lines_;
        result_.endRecordEarlier = endSeen_;
        Settle(HexLoadResult::Failure::CutShort);
        return false;
    }
    endAddress = endAddress_;
    return true;
}

bool LoadHexText(const char* text, size_t length, uint8_t fill, std::unique_ptr<FirmwareImage>& image,
                 uint32_t& endAddress, HexLoadResult& result) {
    HexLoader loader;
    // The chain stops at the first step that fails; the result is fetched either way.
    const bool ok = loader.Begin(fill, image) && loader.Feed(text, length) && loader.Finish(endAddress);
    result = loader.Result();
    return ok;
}

bool LoadHexText(const char* text, size_t length, uint8_t fill, std::unique_ptr<FirmwareImage>& image,
                 uint32_t& endAddress) {
    HexLoadResult result;
    return LoadHexText(text, length, fill, image, endAddress, result);
}

bool LoadHexFile(const std::string& path, uint8_t fill, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress,
                 HexLoadResult& result) {
    result = HexLoadResult();
    RegularFile file;
    if (!file.Open(path, HEX_FILE_MAX_BYTES)) {
        image.reset();
        result.failure = HexLoadResult::Failure::File;
        result.fileProblem = file.Problem();
        return false;
    }
    HexLoader loader;
    if (!loader.Begin(fill, image)) {
        result = loader.Result();
        return false;
    }

    // A file is read in one go when it fits a part, larger ones in parts.
    constexpr size_t MAX_PART = size_t(1) << 20;
    // The extra byte leaves room beyond the file's size: 10,000 bytes get a buffer of 10,001.
    // Small files get 4096, and one of 3 MiB is read in parts of 1 MiB.
    const size_t partSize = std::min<uint64_t>(std::max<uint64_t>(file.Size() + 1, 4096), MAX_PART);
    std::unique_ptr<char[]> part(new (std::nothrow) char[partSize]);
    if (!part) {
        result.failure = HexLoadResult::Failure::Memory;
        return false;
    }
    for (;;) {
        const ssize_t n = file.Read(part.get(), partSize);
        if (n < 0) {
            result.failure = HexLoadResult::Failure::File;
            result.fileProblem = file.Problem();
            return false;
        }
        if (n == 0) break;
        // False means a settled failure, so the remaining parts are not read.
        if (!loader.Feed(part.get(), static_cast<size_t>(n))) {
            result = loader.Result();
            return false;
        }
    }
    const bool ok = loader.Finish(endAddress);
    result = loader.Result();
    return ok;
}

bool LoadHexFile(const std::string& path, uint8_t fill, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress) {
    HexLoadResult result;
    return LoadHexFile(path, fill, image, endAddress, result);
}

}  // namespace kestrove
