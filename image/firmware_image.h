// SPDX-License-Identifier: MIT
// The firmware image: a 64 KiB picture of device addresses 0x0000..0xFFFF built from an Intel HEX file,
// its record chain and its identity marker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/hex_load_result.h"

namespace kestrove {

constexpr size_t FIRMWARE_IMAGE_SIZE = 0x10000;

// Largest HEX file read: 32 MiB. The largest device memory (512 KiB) takes about 1.5 MB of HEX text.
constexpr uint64_t HEX_FILE_MAX_BYTES = uint64_t(32) << 20;

struct FirmwareImage {
    std::array<uint8_t, FIRMWARE_IMAGE_SIZE> bytes;
};

// Results of LoadFirmwareImage.
constexpr int IMAGE_LOADED = 0;
constexpr int IMAGE_UNKNOWN_DS = 1;
constexpr int IMAGE_READ_FAILED = 2;
constexpr int IMAGE_NO_SECTION = 3;

// On failure after the buffer was made (a checksum error) image still holds it; endAddress is left alone.
// Only a regular file of at most HEX_FILE_MAX_BYTES is read. result says why a load failed.
bool LoadHexFile(const std::string& path, uint8_t fill, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress,
                 HexLoadResult& result);
bool LoadHexFile(const std::string& path, uint8_t fill, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress);

// Same rules, from text already in memory (a file read once, tests and fuzzing).
bool LoadHexText(const char* text, size_t length, uint8_t fill, std::unique_ptr<FirmwareImage>& image,
                 uint32_t& endAddress, HexLoadResult& result);
bool LoadHexText(const char* text, size_t length, uint8_t fill, std::unique_ptr<FirmwareImage>& image,
                 uint32_t& endAddress);

// Loads and classifies by the type-2 record. Result 0..3; fill 0xFF for DS locations 0x2000/0x3000.
// For IMAGE_READ_FAILED, detail says why. The file is read once, as ReadFileNotInUse reads it: a file another
// program writes, or one that changed while it was read, is not loaded.
int LoadFirmwareImage(const std::string& path, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress,
                      HexLoadResult& detail);
int LoadFirmwareImage(const std::string& path, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress);
// The same from the file's text already in memory.
int LoadFirmwareImageText(const std::string& text, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress,
                          HexLoadResult& detail);
int LoadFirmwareImageText(const std::string& text, std::unique_ptr<FirmwareImage>& image, uint32_t& endAddress);

// Walks the record chain of buffer (size bytes; records starting below 256). Outputs only when found.
bool FindImageRecord(const uint8_t* buffer, size_t size, uint32_t& dsLocation, uint32_t& vsLocation,
                     uint32_t& payloadOffset);

// The 16-bit identity of the first marker 01 02 03 04 05 H L 05 04 03 02 01 below endAddress - 6; 0 if none.
uint16_t FindImageIdentity(const FirmwareImage& image, uint32_t endAddress);

// The fill byte LoadFirmwareImage uses for a DS location.
uint8_t FillByteForDsLocation(uint32_t dsLocation);

// Texts about an image, shared by the upgrade, the Test command and kestrove-cli.
// The line the upgrade logs for a LoadFirmwareImage result; nullptr for IMAGE_LOADED.
const char* ImageLoadErrorLine(int result);
// "Bin file size need: 0x%04X"
std::string ImageSizeLine(uint32_t endAddress);
// "File ID: 0x%X"
std::string ImageIdentityLine(uint16_t identity);
// What the Test command logs for any result but IMAGE_LOADED.
extern const char* const IMAGE_TEST_OPEN_FAILED;

}  // namespace kestrove
