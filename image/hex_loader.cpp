#include "image/hex_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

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
constexpr uint32_t TYPE_SEGMENT = 0x02;
constexpr uint32_t TYPE_LINEAR = 0x04;

}  // namespace

bool HexLoader::Begin(uint8_t fill, std::unique_ptr<FirmwareImage>& image) {
    image.reset(new (std::nothrow) FirmwareImage);
    if (!image) return false;
    std::memset(image->bytes.data(), fill, image->bytes.size());
    image_ = image.get();
    mode_ = Mode::None;
    segment_ = 0;
    endAddress_ = 0;
    failed_ = false;
    pending_ = false;
    pendingLength_ = 0;
    return true;
}

bool HexLoader::Line(const char* line, size_t length) {
    if (length > LINE_KEEP) length = LINE_KEEP;
    uint32_t count, address, type;
    if (length < 9 || line[0] != ':' || !ReadByte(line + 1, count) || !ReadWord(line + 3, address) ||
        !ReadByte(line + 7, type))
        return true;  // not a record line

    // The rest ends at the first white space or NUL. Neither is a hex digit, so reading only hex digits
    // never passes the rest's end; only the end of the line needs checking.
    const char* rest = line + 9;
    const size_t restRoom = length - 9;

    uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;

    if (type == TYPE_DATA) {
        if (count == 0) return true;
        const uint32_t start = mode_ == Mode::Segment ? segment_ * 16 + address : address;
        if (start + count > FIRMWARE_IMAGE_SIZE) return true;  // beyond 0xFFFF: skipped whole
        if (restRoom < 2 * count + 2) return false;
        uint8_t data[255];
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t byte;
            if (!ReadByte(rest + 2 * i, byte)) return false;
            data[i] = static_cast<uint8_t>(byte);
            sum += byte;
        }
        uint32_t checksum;
        if (!ReadByte(rest + 2 * count, checksum)) return false;
        std::memcpy(image_->bytes.data() + start, data, count);
        if (((sum + checksum) & 0xFF) != 0) return false;  // the bytes stay in the buffer
        endAddress_ = std::max(endAddress_, start + count - 1);
        return true;
    }

    if (type == TYPE_SEGMENT || type == TYPE_LINEAR) {
        const Mode mode = type == TYPE_SEGMENT ? Mode::Segment : Mode::Linear;
        if (mode_ == Mode::None) mode_ = mode;
        if (mode_ != mode) return true;  // the other kind of extended record: no test
        uint32_t value, checksum;
        // The value is two bytes whatever the count field says.
        if (restRoom < 6 || !ReadWord(rest, value) || !ReadByte(rest + 4, checksum)) return false;
        if (((sum + (value >> 8) + (value & 0xFF) + checksum) & 0xFF) != 0) return false;
        if (mode == Mode::Segment) segment_ = value;
        return true;
    }
    return true;  // end of file, start addresses and unknown types are skipped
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
            if (!Line(pendingLine_, length)) {
                failed_ = true;
                return false;
            }
        } else if (!Line(p, static_cast<size_t>(lineEnd - p))) {
            failed_ = true;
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
        if (!Line(pendingLine_, pendingLength_)) {
            failed_ = true;
            return false;
        }
    }
    endAddress = endAddress_;
    return true;
}

bool LoadHexText(const char* text, size_t length, uint8_t fill, std::unique_ptr<FirmwareImage>& image,
                 uint32_t& endAddress) {
    HexLoader loader;
    if (!loader.Begin(fill, image)) return false;
    if (!loader.Feed(text, length)) return false;
    return loader.Finish(endAddress);
}

namespace {

struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool LoadHexFile(const std::string& path, uint8_t fill, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress) {
    FileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info;
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        image.reset();
        return false;
    }
    HexLoader loader;
    if (!loader.Begin(fill, image)) return false;

    // A regular file is read in one go when it fits a part; larger or unsized inputs in parts.
    constexpr size_t MAX_PART = size_t(1) << 20;
    size_t partSize = MAX_PART;
    if (S_ISREG(info.st_mode) && info.st_size >= 0 && static_cast<uint64_t>(info.st_size) < MAX_PART)
        partSize = std::max<size_t>(static_cast<size_t>(info.st_size) + 1, 4096);
    std::unique_ptr<char[]> part(new (std::nothrow) char[partSize]);
    if (!part) return false;

    for (;;) {
        const ssize_t n = read(file.fd, part.get(), partSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        if (!loader.Feed(part.get(), static_cast<size_t>(n))) return false;
    }
    return loader.Finish(endAddress);
}

}  // namespace kestrove
