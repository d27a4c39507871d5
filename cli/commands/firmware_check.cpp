// SPDX-License-Identifier: MIT
// kestrove-cli inspect FILE.hex [--image OUT.bin]: loads a firmware file as the upgrade would and says
// what it found, and the file's SHA-256. Exit status: 0 loadable, 1 not loadable, 2 usage error, 3 the
// image could not be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"
#include "image/firmware_image.h"
#include "io/sha256.h"
#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

constexpr int EXIT_LOADABLE = 0;
constexpr int EXIT_NOT_LOADABLE = 1;
constexpr int EXIT_WRITE_FAILED = 3;

bool WriteImage(const FirmwareImage& image, const char* path) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    const bool written = std::fwrite(image.bytes.data(), 1, image.bytes.size(), out) == image.bytes.size();
    return std::fclose(out) == 0 && written;
}

const char* NvmTypeText(uint32_t vsLocation) {
    if (vsLocation == 0x1C0) return "0";
    if (vsLocation == 0x2000) return "1";
    return "unknown";
}

struct Options {
    std::string hexFile, imageFile;
};

int Run(const Options& options) {
    const char* hexPath = options.hexFile.c_str();
    const char* imagePath = options.imageFile.empty() ? nullptr : options.imageFile.c_str();
    std::unique_ptr<FirmwareImage> image;
    uint32_t endAddress = 0;
    HexLoadResult detail;
    const int result = LoadFirmwareImage(hexPath, image, endAddress, detail);

    std::printf("Load result: %d\n", result);
    if (const char* error = ImageLoadErrorLine(result)) std::printf("%s\n", error);
    if (result == IMAGE_READ_FAILED)
        std::printf("%s: %s\n", TerminalSafe(hexPath).c_str(), DescribeHexLoadResult(detail).c_str());
    // Results 0, 1 and 3 leave a completely read image; a failed read leaves nothing worth showing.
    const bool haveImage = image && result != IMAGE_READ_FAILED;
    if (haveImage) {
        std::printf("%s\n", ImageSizeLine(endAddress).c_str());
        std::printf("%s\n", ImageIdentityLine(FindImageIdentity(*image, endAddress)).c_str());
        uint32_t dsLocation = 0, vsLocation = 0, payloadOffset = 0;
        if (FindImageRecord(image->bytes.data(), image->bytes.size(), dsLocation, vsLocation, payloadOffset)) {
            std::printf("DS location: 0x%X\n", static_cast<unsigned>(dsLocation));
            std::printf("VS location: 0x%X\n", static_cast<unsigned>(vsLocation));
            std::printf("NVM type: %s\n", NvmTypeText(vsLocation));
        }
        const uint8_t fill = result == IMAGE_LOADED ? FillByteForDsLocation(dsLocation) : 0x00;
        std::printf("Fill byte: 0x%02X\n", static_cast<unsigned>(fill));
    }
    // What a station records of the file it flashed; any file that could be read has one.
    std::string digest, problem;
    if (result != IMAGE_READ_FAILED || detail.failure != HexLoadResult::Failure::File)
        if (FileSha256(hexPath, HEX_FILE_MAX_BYTES, digest, problem)) std::printf("SHA-256: %s\n", digest.c_str());

    int status = result == IMAGE_LOADED ? EXIT_LOADABLE : EXIT_NOT_LOADABLE;
    if (imagePath) {
        if (!haveImage) {
            std::fprintf(stderr, "kestrove-cli inspect: no image to write to %s\n", imagePath);
        } else if (WriteImage(*image, imagePath)) {
            std::printf("Image written: %s (%zu bytes)\n", imagePath, image->bytes.size());
        } else {
            std::fprintf(stderr, "kestrove-cli inspect: cannot write %s: %s\n", imagePath, std::strerror(errno));
            if (status == EXIT_LOADABLE) status = EXIT_WRITE_FAILED;
        }
    }
    return status;
}

CliRun Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    AddFileArgument(command, "FILE.hex", options->hexFile, "the firmware file");
    command.add_option("--image", options->imageFile, "also write the loaded image to this file")->type_name("OUT.bin");
    return [options] { return Run(*options); };
}

const bool registered = RegisterCliCommand(
    {"inspect", "load a firmware HEX file as an upgrade would; print its size, identity, layout, fill byte and SHA-256",
     Define, "Exit status: 0 loadable, 1 not loadable, 2 usage error, 3 the image could not be written."});

}  // namespace

}  // namespace kestrove::cli
