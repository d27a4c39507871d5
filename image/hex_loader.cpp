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
    const int high = kHex.value[static_cast<unsigned char>(text[0])];
    const int low = kHex.value[static_cast<unsigned char>(text[1])];
    if ((high | low) < 0) return false;
    value = static_cast<uint32_t>(high << 4 | low);
    return true;
}

inline bool ReadWord(const char* text, uint32_t& value) {
    uint32_t high, low;
    if (!ReadByte(text, high) || !ReadByte(text + 2, low)) return false;
    value = high << 8 | low;
    return true;
}

constexpr uint32_t TYPE_DATA = 0x00;
constexpr uint32_t TYPE_END_OF_FILE = 0x01;
constexpr uint32_t TYPE_SEGMENT = 0x02;
constexpr uint32_t TYPE_LINEAR = 0x04;

}  // namespace

bool HexLoader::Begin(uint8_t fill, std::unique_ptr<FirmwareImage>& image) {
    image.reset(new (std::nothrow) FirmwareImage);
    result_ = HexLoadResult();
    if (!image) {
        result_.failure = HexLoadResult::Failure::Memory;
        return false;
    }
    std::memset(image->bytes.data(), fill, image->bytes.size());
    image_ = image.get();
    mode_ = Mode::None;
    segment_ = 0;
    endAddress_ = 0;
    failed_ = false;
    endOfFile_ = false;
    pending_ = false;
    pendingLength_ = 0;
    lines_ = 0;
    return true;
}

namespace {

// The rest of a record line ends at the first white space or NUL.
size_t RestLength(const char* rest, size_t room) {
    size_t n = 0;
    while (n < room && rest[n] != '\0' && !std::isspace(static_cast<unsigned char>(rest[n]))) ++n;
    return n;
}

// True when the rest holds count bytes and a checksum that brings sum to 0 modulo 256.
bool ChecksumRight(const char* rest, size_t restLength, uint32_t count, uint32_t sum) {
    if (restLength < 2 * count + 2) return false;
    for (uint32_t i = 0; i <= count; ++i) {
        uint32_t byte;
        if (!ReadByte(rest + 2 * i, byte)) return false;
        sum += byte;
    }
    return (sum & 0xFF) == 0;
}

}  // namespace

bool HexLoader::Line(const char* line, size_t length) {
    if (length > LINE_KEEP) length = LINE_KEEP;
    uint32_t count, address, type;
    if (length < 9 || line[0] != ':' || !ReadByte(line + 1, count) || !ReadWord(line + 3, address) ||
        !ReadByte(line + 7, type))
        return true;  // not a record line

    const char* rest = line + 9;
    const size_t restLength = RestLength(rest, length - 9);
    // A non-hex digit inside the rest: where it is.
    const auto notHex = [&](const char* at) {
        if (kHex.value[static_cast<unsigned char>(at[0])] >= 0) ++at;
        result_.problem = HexRecordProblem::NotHexDigit;
        result_.column = static_cast<size_t>(at - line) + 1;
        result_.character = static_cast<unsigned char>(*at);
        return false;
    };
    const auto tooShort = [&](size_t needed) {
        result_.problem = HexRecordProblem::TooShort;
        result_.digitsFound = restLength;
        result_.digitsNeeded = needed;
        return false;
    };
    const auto checksumWrong = [&](uint32_t sum, uint32_t checksum) {
        result_.problem = HexRecordProblem::Checksum;
        result_.checksumFound = static_cast<uint8_t>(checksum);
        result_.checksumNeeded = static_cast<uint8_t>(0x100 - (sum & 0xFF));
        return false;
    };

    uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;

    if (type == TYPE_DATA) {
        if (count == 0) return true;
        const uint32_t start = mode_ == Mode::Segment ? segment_ * 16 + address : address;
        if (start + count > FIRMWARE_IMAGE_SIZE) return true;  // beyond 0xFFFF: skipped whole
        if (restLength < 2 * count + 2) return tooShort(2 * count + 2);
        uint8_t data[255];
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t byte;
            if (!ReadByte(rest + 2 * i, byte)) return notHex(rest + 2 * i);
            data[i] = static_cast<uint8_t>(byte);
            sum += byte;
        }
        uint32_t checksum;
        if (!ReadByte(rest + 2 * count, checksum)) return notHex(rest + 2 * count);
        std::memcpy(image_->bytes.data() + start, data, count);
        if (((sum + checksum) & 0xFF) != 0) return checksumWrong(sum, checksum);  // the bytes stay in the buffer
        endAddress_ = std::max(endAddress_, start + count - 1);
        return true;
    }

    if (type == TYPE_SEGMENT || type == TYPE_LINEAR) {
        const Mode mode = type == TYPE_SEGMENT ? Mode::Segment : Mode::Linear;
        if (mode_ == Mode::None) mode_ = mode;
        if (mode_ != mode) return true;  // the other kind of extended record: no test
        // The value is two bytes whatever the count field says.
        if (restLength < 6) return tooShort(6);
        uint32_t high, low, checksum;
        if (!ReadByte(rest, high)) return notHex(rest);
        if (!ReadByte(rest + 2, low)) return notHex(rest + 2);
        if (!ReadByte(rest + 4, checksum)) return notHex(rest + 4);
        const uint32_t value = high << 8 | low;
        sum += high + low;
        if (((sum + checksum) & 0xFF) != 0) return checksumWrong(sum, checksum);
        if (mode == Mode::Segment) segment_ = value;
        return true;
    }
    // A damaged end-of-file record is skipped as any other line and does not end the file.
    if (type == TYPE_END_OF_FILE && ChecksumRight(rest, restLength, count, sum)) endOfFile_ = true;
    return true;  // start addresses and unknown types are skipped
}

bool HexLoader::LineFailed(const char* line, size_t length) {
    ++lines_;
    if (Line(line, length)) return false;
    failed_ = true;
    result_.failure = HexLoadResult::Failure::Record;
    result_.line = lines_;
    return true;
}

bool HexLoader::Feed(const char* data, size_t size) {
    if (failed_ || !image_) return false;
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = newline ? newline : end;
        if (pending_ || !newline) {
            // Join with the part kept from earlier parts, keeping at most LINE_KEEP characters.
            const size_t room = LINE_KEEP - pendingLength_;
            const size_t take = std::min(room, static_cast<size_t>(lineEnd - p));
            std::memcpy(pendingLine_ + pendingLength_, p, take);
            pendingLength_ += take;
            pending_ = true;
            if (!newline) return true;
            pending_ = false;
            const size_t length = pendingLength_;
            pendingLength_ = 0;
            if (LineFailed(pendingLine_, length)) return false;
        } else if (LineFailed(p, static_cast<size_t>(lineEnd - p))) {
            return false;
        }
        p = newline + 1;
    }
    return true;
}

bool HexLoader::Finish(uint32_t& endAddress) {
    if (failed_ || !image_) return false;
    if (pending_) {
        pending_ = false;
        if (LineFailed(pendingLine_, pendingLength_)) return false;
    }
    if (!endOfFile_) {
        failed_ = true;
        result_.failure = HexLoadResult::Failure::CutShort;
        result_.line = lines_;
        return false;
    }
    endAddress = endAddress_;
    return true;
}

bool LoadHexText(const char* text, size_t length, uint8_t fill, std::unique_ptr<FirmwareImage>& image,
                 uint32_t& endAddress, HexLoadResult& result) {
    HexLoader loader;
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
