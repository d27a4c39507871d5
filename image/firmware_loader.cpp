// SPDX-License-Identifier: MIT
#include "image/firmware_image.h"

namespace kestrove {

int LoadFirmwareImage(const std::string& path, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress,
                      HexLoadResult& detail) {
    if (!LoadHexFile(path, 0x00, image, endAddress, detail)) return IMAGE_READ_FAILED;
    uint32_t dsLocation, vsLocation, payloadOffset;
    if (!FindImageRecord(image->bytes.data(), image->bytes.size(), dsLocation, vsLocation, payloadOffset))
        return IMAGE_NO_SECTION;
    if (dsLocation == 0x3C0) return IMAGE_LOADED;
    if (dsLocation == 0x2000 || dsLocation == 0x3000) {
        // Flash images: every byte the file does not cover must read as erased.
        image.reset();
        return LoadHexFile(path, FillByteForDsLocation(dsLocation), image, endAddress, detail) ? IMAGE_LOADED
                                                                                               : IMAGE_READ_FAILED;
    }
    return IMAGE_UNKNOWN_DS;
}

int LoadFirmwareImage(const std::string& path, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress) {
    HexLoadResult detail;
    return LoadFirmwareImage(path, image, endAddress, detail);
}

}  // namespace kestrove
