// SPDX-License-Identifier: MIT
// kestrove-cli inspect FILE.hex [--image OUT.bin]: loads a firmware file as the upgrade would and says
// what it found, and the file's SHA-256 (--json: one JSON object). Exit status: 0 loadable, 1 not loadable, 2 usage
// error, 3 the image could not be written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands/cli_command.h"
#include "cli/output/json_object.h"
#include "cli/runs/run_reason.h"
#include "handlers/window_commands.h"
#include "image/firmware_image.h"
#include "io/file_identity.h"
#include "io/sha256.h"
#include "io/terminal_text.h"
#include "io/written_file.h"

namespace kestrove::cli {

namespace {

constexpr int EXIT_LOADABLE = 0;
constexpr int EXIT_NOT_LOADABLE = 1;
constexpr int EXIT_WRITE_FAILED = 3;

// As every file the program writes: never the file read (by any name), never through a link, never a FIFO
// or a device, replaced whole. False with problem set.
bool WriteImage(const FirmwareImage& image, const std::string& path, const std::string& hexPath, std::string& problem) {
    if (SamePlace(path, hexPath)) {
        problem = "a file this command reads";
        return false;
    }
    const std::string bytes(image.bytes.begin(), image.bytes.end());
    return CheckWrittenFile(path, WriteKind::Replace, problem) &&
           WriteFileReplacing(path, bytes, DEFAULT_FILE_MODE, problem);
}

const char* NvmTypeText(uint32_t vsLocation) {
    if (vsLocation == 0x1C0) return "0";
    if (vsLocation == 0x2000) return "1";
    return "unknown";
}

struct Options {
    std::string hexFile, imageFile;
    bool json = false;
};

// What a load found, for the text and the JSON output.
struct Inspection {
    int result = IMAGE_READ_FAILED;
    HexLoadResult detail;
    std::unique_ptr<FirmwareImage> image;
    uint32_t endAddress = 0;
    bool haveLayout = false;
    uint32_t dsLocation = 0, vsLocation = 0;
    uint8_t fill = 0;
    std::string sha256;
    // Results 0, 1 and 3 leave a completely read image; a failed read leaves nothing worth showing.
    bool HaveImage() const { return image && result != IMAGE_READ_FAILED; }
};

Inspection Inspect(const std::string& hexPath) {
    Inspection in;
    // The path limit of upgrade and check holds here too: what inspect reads, they read.
    const std::string pathProblem = FirmwarePathProblem(hexPath);
    if (!pathProblem.empty()) {
        in.detail.failure = HexLoadResult::Failure::File;
        in.detail.fileProblem = pathProblem;
        return in;
    }
    in.result = LoadFirmwareImage(hexPath, in.image, in.endAddress, in.detail);
    if (in.HaveImage()) {
        uint32_t payloadOffset = 0;
        in.haveLayout = FindImageRecord(in.image->bytes.data(), in.image->bytes.size(), in.dsLocation, in.vsLocation,
                                        payloadOffset);
        in.fill = in.result == IMAGE_LOADED ? FillByteForDsLocation(in.dsLocation) : 0x00;
    }
    // What a station records of the file it flashed; any file that could be read has one.
    std::string problem;
    if (in.result != IMAGE_READ_FAILED || in.detail.failure != HexLoadResult::Failure::File)
        FileSha256(hexPath, HEX_FILE_MAX_BYTES, in.sha256, problem);
    return in;
}

void PrintText(const std::string& hexPath, const Inspection& in) {
    std::printf("Load result: %d\n", in.result);
    if (const char* error = ImageLoadErrorLine(in.result)) std::printf("%s\n", error);
    if (in.result == IMAGE_READ_FAILED)
        std::printf("%s: %s\n", TerminalSafe(hexPath).c_str(), DescribeHexLoadResult(in.detail).c_str());
    if (in.HaveImage()) {
        std::printf("%s\n", ImageSizeLine(in.endAddress).c_str());
        std::printf("%s\n", ImageIdentityLine(FindImageIdentity(*in.image, in.endAddress)).c_str());
        if (in.haveLayout) {
            std::printf("DS location: 0x%X\n", static_cast<unsigned>(in.dsLocation));
            std::printf("VS location: 0x%X\n", static_cast<unsigned>(in.vsLocation));
            std::printf("NVM type: %s\n", NvmTypeText(in.vsLocation));
        }
        std::printf("Fill byte: 0x%02X\n", static_cast<unsigned>(in.fill));
    }
    if (!in.sha256.empty()) std::printf("SHA-256: %s\n", in.sha256.c_str());
}

// One object: the file, the load's result and reason code, and what the text output shows.
void PrintJson(const std::string& hexPath, const Inspection& in, const std::string& imageWritten) {
    const bool unreadable = in.result == IMAGE_READ_FAILED && in.detail.failure == HexLoadResult::Failure::File;
    const RunReason reason = in.result == IMAGE_LOADED ? RunReason::Ok
                             : unreadable              ? RunReason::FileUnreadable
                                                       : RunReason::FileInvalid;
    JsonObjectLine line("inspect");
    line.Text("file", hexPath).Number("load_result", in.result).Text("reason", ReasonCode(reason));
    const char* error = ImageLoadErrorLine(in.result);
    line.TextOrNull("error", error ? error : "");
    line.TextOrNull("detail", DescribeHexLoadResult(in.detail));
    if (in.HaveImage()) {
        line.Number("end_address", in.endAddress).Number("file_id", FindImageIdentity(*in.image, in.endAddress));
        line.Number("fill_byte", in.fill);
    } else {
        line.Null("end_address").Null("file_id").Null("fill_byte");
    }
    if (in.haveLayout) {
        line.Number("ds_location", in.dsLocation).Number("vs_location", in.vsLocation);
        line.Text("nvm_type", NvmTypeText(in.vsLocation));
    } else {
        line.Null("ds_location").Null("vs_location").Null("nvm_type");
    }
    line.TextOrNull("sha256", in.sha256).TextOrNull("image_written", imageWritten);
    line.Write(stdout);
}

int Run(const Options& options) {
    const std::string& hexPath = options.hexFile;
    const char* imagePath = options.imageFile.empty() ? nullptr : options.imageFile.c_str();
    const Inspection in = Inspect(hexPath);
    if (!options.json) PrintText(hexPath, in);

    int status = in.result == IMAGE_LOADED ? EXIT_LOADABLE : EXIT_NOT_LOADABLE;
    std::string written, problem;
    if (imagePath) {
        if (!in.HaveImage()) {
            std::fprintf(stderr, "kestrove-cli inspect: no image to write to %s\n", TerminalSafe(imagePath).c_str());
        } else if (WriteImage(*in.image, imagePath, hexPath, problem)) {
            written = imagePath;
            if (!options.json)
                std::printf("Image written: %s (%zu bytes)\n", TerminalSafe(imagePath).c_str(), in.image->bytes.size());
        } else {
            std::fprintf(stderr, "kestrove-cli inspect: --image %s cannot be written: %s\n",
                         TerminalSafe(imagePath).c_str(), TerminalSafe(problem).c_str());
            if (status == EXIT_LOADABLE) status = EXIT_WRITE_FAILED;
        }
    }
    if (options.json) PrintJson(hexPath, in, written);
    return status;
}

CliRun Define(CLI::App& command) {
    auto options = std::make_shared<Options>();
    AddFileArgument(command, "FILE.hex", options->hexFile, "the firmware file");
    command.add_option("--image", options->imageFile, "also write the loaded image to this file")->type_name("OUT.bin");
    command.add_flag("--json", options->json, "one JSON object on standard output instead of the text");
    return [options] { return Run(*options); };
}

const bool registered = RegisterCliCommand(
    {"inspect", "load a firmware HEX file as an upgrade would; print its size, identity, layout, fill byte and SHA-256",
     Define, "Exit status: 0 loadable, 1 not loadable, 2 usage error, 3 the image could not be written."});

}  // namespace

}  // namespace kestrove::cli
