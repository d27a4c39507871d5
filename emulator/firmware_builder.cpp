// SPDX-License-Identifier: MIT
#include "emulator/firmware_builder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "emulator/device_firmware.h"

namespace kestrove {

namespace {

// Builds a 64 KiB firmware image, renders it as Intel HEX text and installs it in an emulated
// device. BuildFirmware fills in the recipe's defaults, writes the record chain at offset 0 and
// the DS at its location, and notes the offsets it used in the BuiltFirmware. RenderIntelHex and
// SsHeadFor rely on those offsets instead of walking the records again, so a change to the head
// layout must keep them in step. InstallFirmware patches a copy of the head for the device and
// leaves the built image as it was.
constexpr size_t IMAGE_SIZE = 0x10000;

void PutU32(std::vector<uint8_t>& to, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) to[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string DefaultBuild(uint16_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "B%07X", static_cast<unsigned>(version));
    return text;
}

void AppendByte(std::string& out, uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    out += digits[(value >> 4) & 0xF];
    out += digits[value & 0xF];
}

void AppendRecord(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, size_t count,
                  const char* eol) {
    uint32_t sum = static_cast<uint32_t>(count) + (address >> 8) + (address & 0xFF) + type;
    out += ':';
    AppendByte(out, static_cast<uint32_t>(count));
    AppendByte(out, address >> 8);
    AppendByte(out, address & 0xFF);
    AppendByte(out, type);
    for (size_t i = 0; i < count; ++i) {
        AppendByte(out, data[i]);
        sum += data[i];
    }
    // All bytes of a record, this checksum included, add up to 0 modulo 256. The end-of-file
    // record sums to 1 and so ends in FF; the outer mask turns 0x100 into 0 when the sum is
    // already a multiple of 256.
    AppendByte(out, (0x100 - (sum & 0xFF)) & 0xFF);
    out += eol;
}

// Covers first up to, but not including, end. A start off a boundary gives a short first record:
// with 16 bytes per record, 0x3C8 runs only to 0x3D0.
void AppendRange(std::string& out, const std::vector<uint8_t>& image, uint32_t first, uint32_t end, unsigned per,
                 const char* eol) {
    uint32_t a = first;
    while (a < end) {
        // Records break at multiples of their size, as linkers write them.
        uint32_t next = std::min(end, (a / per + 1) * per);
        AppendRecord(out, 0x00, static_cast<uint16_t>(a), image.data() + a, next - a, eol);
        a = next;
    }
}

// Head, sections, address and end records: three bytes of type and length before payloads of 1, 8
// and 6 bytes, then the lone end byte, 25 in all. It must match what BuildFirmware writes, because
// the bounds check relies on it.
constexpr uint32_t BASE_HEAD_LENGTH = 4 + 11 + 9 + 1;
constexpr uint8_t RECORD_SPACER = 0x03;

uint32_t SpacerLength(uint32_t payload) { return payload == 0 ? 0 : 3 + payload; }

// A spacer record of payload bytes at p (none for 0); returns the offset after it.
size_t PutSpacer(std::vector<uint8_t>& to, size_t p, uint32_t payload) {
    if (payload == 0) return p;
    to[p++] = RECORD_SPACER;
    to[p++] = static_cast<uint8_t>(payload);
    to[p++] = static_cast<uint8_t>(payload >> 8);
    for (uint32_t i = 0; i < payload; ++i) to[p++] = static_cast<uint8_t>(0xA0 + i % 16);
    return p;
}

}  // namespace

BuiltFirmware BuildFirmware(const FirmwareRecipe& given) {
    BuiltFirmware fw;
    fw.recipe = given;
    FirmwareRecipe& recipe = fw.recipe;
    bool flash = recipe.nvmType == NVM_TYPE_FLASH;
    if (recipe.dsLocation == 0) recipe.dsLocation = flash ? 0x3000 : DS_LOCATION_TYPE0;
    if (recipe.build.empty()) recipe.build = DefaultBuild(recipe.version);
    recipe.build = recipe.build.substr(0, 8);

    fw.fill = flash ? 0xFF : 0x00;
    fw.dsLocation = recipe.dsLocation;
    fw.vsLocation = flash ? VS_LOCATION_TYPE1 : VS_LOCATION_TYPE0;
    fw.transferEnd = TransferEndFor(recipe.nvmType, recipe.nvmSize);
    // The smallest DS holds its header and the 12-byte identity marker, 36 bytes, even when the
    // marker is left out.
    constexpr uint32_t minLength = DS_HEADER_SIZE + 12;
    if (fw.dsLocation < 0x40 || fw.dsLocation > IMAGE_SIZE - minLength)
        throw std::invalid_argument("DS location outside the image");
    const uint32_t headLength =
        BASE_HEAD_LENGTH + SpacerLength(recipe.spacerBeforeSections) + SpacerLength(recipe.spacerBeforeEnd);
    // A spacer's length field has 16 bits, hence the 0xFFFF limit. Those tests also reject
    // payloads so large that the headLength sum wrapped around.
    if (recipe.spacerBeforeSections > 0xFFFF || recipe.spacerBeforeEnd > 0xFFFF || headLength > fw.dsLocation)
        throw std::invalid_argument("head records reach into the DS");
    // The DS stays within what the upgrade transfers (and within the image for unusual locations).
    uint32_t room = fw.transferEnd > fw.dsLocation ? fw.transferEnd - fw.dsLocation
                                                   : static_cast<uint32_t>(IMAGE_SIZE - fw.dsLocation);
    // For type 0 with 64 KiB and the DS at 0x3C0, the upper limit is 0x7F00 - 0x3C0 = 0x7B40. The
    // max keeps that limit from falling below minLength, since std::clamp is undefined when its
    // bounds are reversed.
    uint32_t length = std::clamp<uint32_t>(recipe.dsLength, minLength, std::max(room, minLength));
    recipe.dsLength = length;
    fw.image.assign(IMAGE_SIZE, fw.fill);

    // Head records, all inside the first 32 bytes unless spacers move them.
    std::vector<uint8_t>& im = fw.image;
    size_t p = 0;
    im[p++] = RECORD_HEAD;
    im[p++] = 0x01;
    im[p++] = 0x00;
    im[p++] = 0x01;  // head layout
    p = PutSpacer(im, p, recipe.spacerBeforeSections);
    im[p++] = RECORD_SECTIONS;
    im[p++] = 0x08;
    im[p++] = 0x00;
    // This offset points at the payload, past type and length, while bdRecordOffset points at the
    // start of its record; SsHeadFor adds 3 only to the latter.
    fw.dsFieldOffset = static_cast<uint32_t>(p);
    PutU32(im, p, fw.dsLocation);
    PutU32(im, p + 4, fw.vsLocation);
    p += 8;
    fw.bdRecordOffset = static_cast<uint32_t>(p);
    im[p++] = RECORD_BD_ADDRESS;
    im[p++] = 0x06;
    im[p++] = 0x00;
    for (int i = 0; i < 6; ++i) im[p++] = recipe.bdAddress[i];
    p = PutSpacer(im, p, recipe.spacerBeforeEnd);
    im[p++] = RECORD_END;
    fw.headLength = static_cast<uint32_t>(p);

    // DS: header, marker, payload.
    uint8_t* ds = im.data() + fw.dsLocation;
    size_t q = DS_HEADER_SIZE;
    if (recipe.identityMarker) {
        const uint8_t marker[12] = {
            1, 2, 3, 4, 5, static_cast<uint8_t>(recipe.deviceId >> 8), static_cast<uint8_t>(recipe.deviceId & 0xFF),
            5, 4, 3, 2, 1};
        std::copy(marker, marker + 12, ds + q);
        q += 12;
    }
    uint32_t state =
        recipe.seed != 0 ? recipe.seed : (0x9E3779B9u ^ (recipe.version * 0x10001u) ^ (recipe.deviceId << 7));
    // The xorshift steps below never leave zero, so a zero state would make the whole payload
    // zero.
    if (state == 0) state = 1;
    for (; q < length; ++q) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        ds[q] = static_cast<uint8_t>(state >> 11);
    }
    DsHeader header;
    header.version = recipe.version;
    header.build = recipe.build;
    header.length = length;
    // Computed once marker and payload are in place. The header is left out of the sum because it
    // stores the result.
    header.crc = Crc32(ds + DS_HEADER_SIZE, length - DS_HEADER_SIZE);
    EncodeDsHeader(header, ds);
    // Inclusive, so RenderIntelHex adds 1 to get an exclusive end.
    fw.endAddress = fw.dsLocation + length - 1;
    return fw;
}

std::string RenderIntelHex(const BuiltFirmware& fw, unsigned bytesPerRecord, bool crlf) {
    // A value other than 32 falls back to 16.
    unsigned per = bytesPerRecord == 32 ? 32 : 16;
    const char* eol = crlf ? "\r\n" : "\n";
    std::string out;
    const uint8_t zero[2] = {0, 0};
    AppendRecord(out, 0x04, 0, zero, 2, eol);
    AppendRange(out, fw.image, 0, fw.headLength, per, eol);
    AppendRange(out, fw.image, fw.dsLocation, fw.endAddress + 1, per, eol);
    AppendRecord(out, 0x01, 0, nullptr, 0, eol);
    return out;
}

bool WriteHexFile(const BuiltFirmware& fw, const std::string& path, unsigned bytesPerRecord) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    std::string text = RenderIntelHex(fw, bytesPerRecord);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(file);
}

uint32_t MatchingDsAddress(int nvmType, uint32_t nvmSize, uint32_t ssAddress) {
    if (nvmType == NVM_TYPE_FLASH) return ssAddress == 0x0000 ? 0x3000 : 0x9000;
    // A type 0 memory of 0x8000 bytes with its SS at 0x0100 gets 0x4000 + 0x3C0 = 0x43C0.
    return ssAddress == 0x0000 ? DS_LOCATION_TYPE0 : nvmSize / 2 + DS_LOCATION_TYPE0;
}

std::vector<uint8_t> SsHeadFor(const BuiltFirmware& fw, uint32_t dsAddress, const std::array<uint8_t, 6>& bdAddress) {
    std::vector<uint8_t> head(fw.image.begin(), fw.image.begin() + std::max<uint32_t>(0x40, fw.headLength));
    PutU32(head, fw.dsFieldOffset, dsAddress);
    // The 3 skips the record's type and length. An address 11 22 33 44 55 66 is stored as 66 55 44
    // 33 22 11, whereas BuildFirmware copies the recipe's address in the order given.
    for (int i = 0; i < 6; ++i) head[fw.bdRecordOffset + 3 + i] = bdAddress[5 - i];
    return head;
}

void InstallFirmware(DeviceFirmware& device, const BuiltFirmware& fw, uint32_t ssAddress, uint32_t dsAddress) {
    if (dsAddress == MATCHING_DS_ADDRESS) dsAddress = MatchingDsAddress(device.NvmType(), device.NvmSize(), ssAddress);
    // SS candidates that would boot first are retired as a commit would have left them.
    for (uint32_t candidate : SS_CANDIDATES) {
        // Candidates after ssAddress come later in boot order and can stay valid. For 0x1000, both
        // 0x0000 and 0x0100 are checked and retired if marked valid.
        if (candidate == ssAddress) break;
        if (device.ReadMemory(candidate, 1)[0] != SS_VALID_MARK) continue;
        if (device.NvmType() == NVM_TYPE_FLASH) {
            std::vector<uint8_t> erased(0x40, 0xFF);
            device.WriteMemory(candidate, erased.data(), erased.size());
        } else {
            // Clearing the mark byte is enough for type 0; the rest of the old head stays in
            // memory.
            const uint8_t retired = 0x00;
            device.WriteMemory(candidate, &retired, 1);
        }
    }
    std::vector<uint8_t> head = SsHeadFor(fw, dsAddress, device.Identity().bdAddress);
    device.WriteMemory(ssAddress, head.data(), head.size());
    const uint32_t transferEnd = TransferEndFor(device.NvmType(), device.NvmSize());
    // Normally copies everything up to the transfer end, including the fill behind a shorter DS:
    // 0x7B40 bytes from 0x3C0 on a 64 KiB type 0 device. A DS that starts at or past that end is
    // copied by its own length instead.
    uint32_t length = transferEnd > fw.dsLocation ? transferEnd - fw.dsLocation : fw.recipe.dsLength;
    device.WriteMemory(dsAddress, fw.image.data() + fw.dsLocation, length);
}

}  // namespace kestrove
