// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes as a HEX file. The loader must never crash or read outside its input,
// must give the same result (and the same failing line and fault, or the missing end-of-file record)
// whatever parts the file is read in, and the image searches must stay inside their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/firmware_image.h"
#include "image/hex_loader.h"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const uint8_t fill = size ? data[0] : 0x00;

    std::unique_ptr<FirmwareImage> whole;
    uint32_t wholeEnd = 0xDEADBEEF;
    const bool wholeOk = LoadHexText(text, size, fill, whole, wholeEnd);
    if (!whole) std::abort();                              // the buffer is always handed over
    if (wholeOk && wholeEnd > 0xFFFF) std::abort();        // the end address lies in the image
    if (!wholeOk && wholeEnd != 0xDEADBEEF) std::abort();  // and is left alone on failure

    // The same text in parts of a size taken from the input.
    const size_t part = 1 + (size > 1 ? data[1] % 97 : 0);
    HexLoader loader;
    std::unique_ptr<FirmwareImage> parts;
    if (!loader.Begin(fill, parts)) std::abort();
    bool ok = true;
    for (size_t at = 0; ok && at < size; at += part) ok = loader.Feed(text + at, size - at < part ? size - at : part);
    uint32_t partsEnd = 0xDEADBEEF;
    ok = ok && loader.Finish(partsEnd);
    if (ok != wholeOk || partsEnd != wholeEnd) std::abort();
    // A failure names its line, within the text, and a fault, or the text's last line when it does not end
    // with its end-of-file record, or no line when no line is a record; the same whatever the parts.
    const HexLoadResult& result = loader.Result();
    if (ok != (result.failure == HexLoadResult::Failure::None)) std::abort();
    if (!ok) {
        const bool record = result.failure == HexLoadResult::Failure::Record && result.line != 0 &&
                            result.line <= size + 1 && result.problem != HexRecordProblem::None;
        const bool cutShort = result.failure == HexLoadResult::Failure::CutShort && result.line <= size &&
                              (result.line != 0 || size == 0);
        const bool notHex = result.failure == HexLoadResult::Failure::NotHex && result.line == 0;
        if (!(record || cutShort || notHex) || DescribeHexLoadResult(result).empty()) std::abort();
    }
    HexLoader once;
    std::unique_ptr<FirmwareImage> onceImage;
    uint32_t onceEnd = 0;
    if (!once.Begin(fill, onceImage)) std::abort();
    if (once.Feed(text, size)) once.Finish(onceEnd);
    if (DescribeHexLoadResult(once.Result()) != DescribeHexLoadResult(result)) std::abort();
    if (std::memcmp(parts->bytes.data(), whole->bytes.data(), FIRMWARE_IMAGE_SIZE) != 0) std::abort();

    uint32_t ds, vs, payload;
    if (FindImageRecord(whole->bytes.data(), whole->bytes.size(), ds, vs, payload) && payload + 8 > 266) std::abort();
    // The raw input as a short buffer: the walk must stay inside it.
    if (FindImageRecord(data, size, ds, vs, payload) && payload + 8 > size) std::abort();
    FindImageIdentity(*whole, wholeOk ? wholeEnd : (size > 3 ? uint32_t(data[2]) << 16 | data[3] << 8 : 0));
    return 0;
}
