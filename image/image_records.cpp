// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "image/firmware_image.h"

namespace kestrove {

namespace {

// Looks up facts in a firmware image's raw bytes. One search walks a chain of records from offset
// 0 by their lengths until it meets the section record; the other scans for a 16-bit identity
// framed by two fixed patterns. Both stay inside the bounds they are given and keep no state.
constexpr uint32_t RECORD_SEARCH_LIMIT = 256;  // records are looked for only below this offset
constexpr uint8_t RECORD_END = 0x00;
constexpr uint8_t RECORD_SECTIONS = 0x02;

uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool FindImageRecord(const uint8_t* buffer, size_t size, uint32_t& dsLocation, uint32_t& vsLocation,
                     uint32_t& payloadOffset) {
    if (!buffer || size == 0 || buffer[0] == RECORD_END) return false;
    size_t p = 0;
    while (p < RECORD_SEARCH_LIMIT) {
        // A record whose fields would lie past the buffer ends the search.
        if (p + 3 > size) return false;
        const uint8_t type = buffer[p];
        if (type == RECORD_END) return false;
        if (type == RECORD_SECTIONS) {
            // Eleven bytes are the 3-byte header and two 4-byte locations; outputs are written
            // only once all of them fit.
            if (p + 11 > size) return false;
            dsLocation = Read32(buffer + p + 3);
            vsLocation = Read32(buffer + p + 7);
            payloadOffset = static_cast<uint32_t>(p + 3);
            return true;
        }
        // The length is little-endian and leaves out the header: bytes 10 00 move p by 19. Even
        // length 0 moves it by 3, so the walk ends.
        p += 3 + (size_t(buffer[p + 1]) | size_t(buffer[p + 2]) << 8);
    }
    return false;
}

uint16_t FindImageIdentity(const FirmwareImage& image, uint32_t endAddress) {
    static const uint8_t head[5] = {1, 2, 3, 4, 5};
    static const uint8_t tail[5] = {5, 4, 3, 2, 1};
    const uint8_t* bytes = image.bytes.data();
    // Positions p < endAddress - 6 whose twelve bytes lie inside the image.
    const int64_t limit = std::min<int64_t>(int64_t(endAddress) - 6, int64_t(FIRMWARE_IMAGE_SIZE) - 11);
    // With endAddress 6 or less the signed limit is not positive and nothing is scanned; 0x100
    // gives 250, so 249 is the last start tried.
    for (int64_t p = 0; p < limit; ++p) {
        const void* first = std::memchr(bytes + p, 1, static_cast<size_t>(limit - p));
        if (!first) break;
        p = static_cast<const uint8_t*>(first) - bytes;
        if (std::memcmp(bytes + p, head, 5) == 0 && std::memcmp(bytes + p + 7, tail, 5) == 0)
            return static_cast<uint16_t>(bytes[p + 5] << 8 | bytes[p + 6]);
    }
    return 0;
}

uint8_t FillByteForDsLocation(uint32_t dsLocation) {
    return (dsLocation == 0x2000 || dsLocation == 0x3000) ? 0xFF : 0x00;
}

}  // namespace kestrove
