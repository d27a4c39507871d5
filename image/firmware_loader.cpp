// SPDX-License-Identifier: MIT
#include <functional>

#include "image/firmware_image.h"
#include "io/regular_file.h"

namespace kestrove {

namespace {

// One load of the HEX text with a fill byte.
using HexLoad = std::function<bool(uint8_t fill, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress,
                                   HexLoadResult& detail)>;

// Loads the text once to learn its DS location and, for flash images, a second time with the fill
// byte that location needs. The fill cannot be known before the first load, because the record
// that decides it is inside the image.
int LoadClassified(const HexLoad& load, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress,
                   HexLoadResult& detail) {
    if (!load(0x00, image, endAddress, detail)) return IMAGE_READ_FAILED;
    // Left unset: FindImageRecord writes them only when it returns true, and they are read only
    // then.
    uint32_t dsLocation, vsLocation, payloadOffset;
    if (!FindImageRecord(image->bytes.data(), image->bytes.size(), dsLocation, vsLocation, payloadOffset))
        return IMAGE_NO_SECTION;
    // The zero-filled image of the first load is already the final one.
    if (dsLocation == 0x3C0) return IMAGE_LOADED;
    if (dsLocation == 0x2000 || dsLocation == 0x3000) {
        // Flash images: every byte the file does not cover must read as erased.
        image.reset();
        // Bytes covered by records come out the same; a gap that read 0x00 after the first load
        // now reads 0xFF.
        return load(FillByteForDsLocation(dsLocation), image, endAddress, detail) ? IMAGE_LOADED : IMAGE_READ_FAILED;
    }
    // image and endAddress still hold the first load here, so a caller has to go by the result,
    // not by whether image is set.
    return IMAGE_UNKNOWN_DS;
}

}  // namespace

int LoadFirmwareImage(const std::string& path, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress,
                      HexLoadResult& detail) {
    // Read once, not held by a writer, unchanged while read: both loads see the same bytes.
    std::string text;
    detail = HexLoadResult();
    if (!ReadFileNotInUse(path, HEX_FILE_MAX_BYTES, text, detail.fileProblem)) {
        // Drops an image the caller passed in, so a failed read does not leave an earlier one in
        // place.
        image.reset();
        detail.failure = HexLoadResult::Failure::File;
        return IMAGE_READ_FAILED;
    }
    return LoadFirmwareImageText(text, image, endAddress, detail);
}

int LoadFirmwareImage(const std::string& path, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress) {
    HexLoadResult detail;
    return LoadFirmwareImage(path, image, endAddress, detail);
}

int LoadFirmwareImageText(const std::string& text, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress,
                          HexLoadResult& detail) {
    // Capturing text by reference is enough, as LoadClassified runs the function before it returns
    // and does not keep it.
    return LoadClassified(
        [&text](uint8_t fill, std::unique_ptr<FirmwareImage>& loaded, uint32_t& end, HexLoadResult& result) {
            return LoadHexText(text.data(), text.size(), fill, loaded, end, result);
        },
        image, endAddress, detail);
}

int LoadFirmwareImageText(const std::string& text, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress) {
    HexLoadResult detail;
    return LoadFirmwareImageText(text, image, endAddress, detail);
}

}  // namespace kestrove
