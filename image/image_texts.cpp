// SPDX-License-Identifier: MIT
#include <cstdio>

#include "image/firmware_image.h"

namespace kestrove {

// Turns load results and image numbers into the lines shown to the user.
const char* const IMAGE_TEST_OPEN_FAILED = "Open *.hex file failed!";

// Success has no line, so the result must be tested for null before it is printed.
const char* ImageLoadErrorLine(int result) {
    switch (result) {
        case IMAGE_LOADED: return nullptr;
        case IMAGE_UNKNOWN_DS: return "Error:Unknown NVM type of hex file！";
        case IMAGE_READ_FAILED: return "Error！Reading hex file failed!";
        case IMAGE_NO_SECTION: return "Error: Get section information failed!";
        default: return "Error: Unknown error!";
    }
}

std::string ImageSizeLine(uint32_t endAddress) {
    char line[48];
    // Four digits are a minimum: 0x1F prints as 0x001F, 0x12345 in full.
    std::snprintf(line, sizeof line, "Bin file size need: 0x%04X", static_cast<unsigned>(endAddress));
    return line;
}

std::string ImageIdentityLine(uint16_t identity) {
    char line[32];
    // Unpadded, so 10 prints as 0xA.
    std::snprintf(line, sizeof line, "File ID: 0x%X", static_cast<unsigned>(identity));
    return line;
}

}  // namespace kestrove
