// kestrove-cli inspect FILE.hex [--image OUT.bin]: loads a firmware file as the upgrade would and says
// what it found. Exit status: 0 loadable, 1 not loadable, 2 usage error, 3 the image could not be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/cli_command.h"
#include "image/firmware_image.h"

namespace kestrove::cli {

namespace {

// Loads one HEX file and prints what the load found, without touching a device. Run does the work
// in order: it settles the arguments, loads the file, prints the details if an image is there, and
// last writes the image when asked to. Findings go to stdout and problems to stderr. The exit
// status comes from the load result, and a failed write can only replace success. The constant at
// the end registers Run as a command during start-up.
constexpr int EXIT_LOADABLE = 0;
constexpr int EXIT_NOT_LOADABLE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_WRITE_FAILED = 3;

const char* const kUsage = "FILE.hex [--image OUT.bin]";

// Returns the status as well as printing, so that Run can leave with a single return statement.
int Usage(const char* problem) {
    std::fprintf(stderr, "kestrove-cli inspect: %s\nusage: kestrove-cli inspect %s\n", problem, kUsage);
    return EXIT_USAGE;
}

bool WriteImage(const FirmwareImage& image, const char* path) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    const bool written = std::fwrite(image.bytes.data(), 1, image.bytes.size(), out) == image.bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may reach the disk only now and fail there, for example when it
    // is full.
    return std::fclose(out) == 0 && written;
}

// Only these two exact locations have a number; any other value is printed as unknown.
const char* NvmTypeText(uint32_t vsLocation) {
    if (vsLocation == 0x1C0) return "0";
    if (vsLocation == 0x2000) return "1";
    return "unknown";
}

int Run(int argc, char** argv) {
    const char* hexPath = nullptr;
    const char* imagePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--image")) {
            if (i + 1 >= argc) return Usage("--image needs a file name");
            // Takes the next argument as it stands, even one starting with a dash, and steps over
            // it so that the loop does not read it as the HEX file.
            imagePath = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            // A lone dash does not come here; it counts as a file name. The temporary string lives
            // until Usage has returned, so its pointer stays valid for the printing.
            return Usage((std::string("unknown option ") + argv[i]).c_str());
        } else if (hexPath) {
            return Usage("only one HEX file at a time");
        } else {
            hexPath = argv[i];
        }
    }
    if (!hexPath) return Usage("no HEX file given");

    std::unique_ptr<FirmwareImage> image;
    uint32_t endAddress = 0;
    const int result = LoadFirmwareImage(hexPath, image, endAddress);

    std::printf("Load result: %d\n", result);
    if (const char* error = ImageLoadErrorLine(result)) std::printf("%s\n", error);
    // Results 0, 1 and 3 leave a completely read image; a failed read leaves nothing worth showing.
    const bool haveImage = image && result != IMAGE_READ_FAILED;
    if (haveImage) {
        std::printf("%s\n", ImageSizeLine(endAddress).c_str());
        std::printf("%s\n", ImageIdentityLine(FindImageIdentity(*image, endAddress)).c_str());
        // These stay 0 when no record is found, and the fill byte below is then derived from a DS
        // location of 0.
        uint32_t dsLocation = 0, vsLocation = 0, payloadOffset = 0;
        if (FindImageRecord(image->bytes.data(), image->bytes.size(), dsLocation, vsLocation, payloadOffset)) {
            std::printf("DS location: 0x%X\n", static_cast<unsigned>(dsLocation));
            std::printf("VS location: 0x%X\n", static_cast<unsigned>(vsLocation));
            std::printf("NVM type: %s\n", NvmTypeText(vsLocation));
        }
        // Only a fully loaded image has its fill byte derived from the DS location; for the other
        // results shown here it is 0x00.
        const uint8_t fill = result == IMAGE_LOADED ? FillByteForDsLocation(dsLocation) : 0x00;
        std::printf("Fill byte: 0x%02X\n", static_cast<unsigned>(fill));
    }

    int status = result == IMAGE_LOADED ? EXIT_LOADABLE : EXIT_NOT_LOADABLE;
    if (imagePath) {
        if (!haveImage) {
            // The status needs no change here: a failed read has already made it
            // EXIT_NOT_LOADABLE.
            std::fprintf(stderr, "kestrove-cli inspect: no image to write to %s\n", imagePath);
        } else if (WriteImage(*image, imagePath)) {
            std::printf("Image written: %s (%zu bytes)\n", imagePath, image->bytes.size());
        } else {
            std::fprintf(stderr, "kestrove-cli inspect: cannot write %s: %s\n", imagePath, std::strerror(errno));
            // A load problem outranks a write problem: a file that is not loadable and cannot be
            // written out ends with 1, not 3.
            if (status == EXIT_LOADABLE) status = EXIT_WRITE_FAILED;
        }
    }
    return status;
}

const bool registered = RegisterCliCommand(
    {"inspect", kUsage,
     "Load a firmware HEX file as an upgrade would; print its size, identity, layout and fill byte",
     Run});

}  // namespace

}  // namespace kestrove::cli
