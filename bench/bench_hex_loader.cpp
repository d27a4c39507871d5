// SPDX-License-Identifier: MIT
// The HEX loader on a full 64 KiB image: 4096 data records of 16 bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "image/firmware_image.h"

namespace kestrove {
namespace {

// Times the Intel HEX parser from a file and from memory, the whole image load with its identity
// search, and that search alone. Record formats one line of HEX, FullImageText joins such lines
// into the text of an image, and FullImageFile puts that text in a temporary file. Text and file
// are built once, on first use and ahead of the timed loop, so making them does not count in the
// figures.
std::string Record(unsigned address, const uint8_t* data, unsigned count) {
    static const char digits[] = "0123456789ABCDEF";
    unsigned sum = count + (address >> 8) + (address & 0xFF);
    std::string line = ":";
    auto put = [&](unsigned byte) {
        line += digits[(byte >> 4) & 0xF];
        line += digits[byte & 0xF];
    };
    put(count);
    put(address >> 8);
    put(address);
    put(0);
    for (unsigned i = 0; i < count; ++i) {
        put(data[i]);
        sum += data[i];
    }
    // The checksum brings the sum of the record's bytes to 0 modulo 256; the type byte is 0 and
    // needs no adding. A sum of 0x1F4 gives 0x100 - 0xF4 = 0x0C. A low byte of 0 gives 0x100,
    // which put cuts down to 00.
    put(0x100 - (sum & 0xFF));
    return line + "\r\n";
}

// The file's text: a type-2 record (DS 0x3C0) at 0, an identity marker, random bytes elsewhere.
const std::string& FullImageText() {
    static const std::string text = [] {
        uint8_t image[FIRMWARE_IMAGE_SIZE];
        // The fixed seed gives the same image in every run, so figures stay comparable.
        std::mt19937 random(7);
        for (auto& b : image) b = static_cast<uint8_t>(random());
        const uint8_t head[] = {0x02, 0x08, 0x00, 0xC0, 0x03, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x00};
        const uint8_t marker[] = {1, 2, 3, 4, 5, 0x12, 0x34, 5, 4, 3, 2, 1};
        // Both copies must follow the random fill, which would otherwise overwrite them.
        std::copy(std::begin(head), std::end(head), image);
        std::copy(std::begin(marker), std::end(marker), image + 0x100);
        std::string hex = ":020000040000FA\r\n";
        for (unsigned address = 0; address < FIRMWARE_IMAGE_SIZE; address += 16)
            hex += Record(address, image + address, 16);
        return hex + ":00000001FF\r\n";
    }();
    return text;
}

// The text as a file for as long as the benchmarks run.
const std::string& FullImageFile() {
    static const std::string path = [] {
        char name[] = "/tmp/kestrove-bench-XXXXXX";
        // mkstemp writes the final name over the X's, so name has to be a writable array.
        const int fd = mkstemp(name);
        const std::string& text = FullImageText();
        if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        close(fd);
        static const std::string keep = name;
        // atexit takes a plain function, so the lambda can capture nothing and reaches the path
        // through the static keep. Registered after keep is constructed, it runs before keep is
        // destroyed.
        std::atexit([] { unlink(keep.c_str()); });
        return keep;
    }();
    return path;
}

void BM_LoadHexFile(benchmark::State& state) {
    const std::string& path = FullImageFile();
    for (auto _ : state) {
        std::unique_ptr<FirmwareImage> image;
        uint32_t end = 0;
        if (!LoadHexFile(path, 0x00, image, end) || end != 0xFFFF) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image->bytes.data());
    }
    // Throughput counts characters of HEX text, not image bytes: a 16-byte record takes 45
    // characters with its line end.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FullImageText().size()));
}
BENCHMARK(BM_LoadHexFile)->Unit(benchmark::kMicrosecond);

void BM_LoadHexText(benchmark::State& state) {
    const std::string& text = FullImageText();
    for (auto _ : state) {
        std::unique_ptr<FirmwareImage> image;
        uint32_t end = 0;
        if (!LoadHexText(text.data(), text.size(), 0x00, image, end)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image->bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadHexText)->Unit(benchmark::kMicrosecond);

void BM_LoadFirmwareImage(benchmark::State& state) {
    const std::string& path = FullImageFile();
    for (auto _ : state) {
        std::unique_ptr<FirmwareImage> image;
        uint32_t end = 0;
        if (LoadFirmwareImage(path, image, end) != IMAGE_LOADED) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(FindImageIdentity(*image, end));
    }
}
BENCHMARK(BM_LoadFirmwareImage)->Unit(benchmark::kMicrosecond);

// No marker in an image of bytes 0x01: every position is looked at.
void BM_FindImageIdentityWorstCase(benchmark::State& state) {
    FirmwareImage image;
    image.bytes.fill(0x01);
    for (auto _ : state) benchmark::DoNotOptimize(FindImageIdentity(image, 0xFFFF));
}
BENCHMARK(BM_FindImageIdentityWorstCase)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrove
