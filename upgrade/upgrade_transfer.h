// SPDX-License-Identifier: MIT
// What steps 3 to 5 write: the DS part of the image and the new SS head (internal to upgrade/).
#pragma once

#include <cstdint>

namespace kestrove {

struct UpgradeRun;

// Exclusive end, as an image offset, of the DS part: 0x9000 for NVM type 1; for NVM type 0 the NVM
// size / 2 - 0x100, at most 0x7F00.
uint32_t TransferEnd(const UpgradeRun& run);
// Number of 32-byte blocks from the image DS location up to the transfer end.
uint32_t TransferBlockCount(const UpgradeRun& run);
// Image bytes from the transfer end up to the image's end address that are not the fill byte: never written.
uint32_t BytesLeftOut(const UpgradeRun& run);
// Logs them, with their range, when there are any.
void LogBytesLeftOut(UpgradeRun& run);
// The new SS head (image bytes 0x00..0x3F, patched); its first byte the commit byte when valid, else the
// memory's "not valid" (0x00 where every byte is writable, 0xFF left erased on flash).
void BuildSsHead(const UpgradeRun& run, bool valid, uint8_t* head);

}  // namespace kestrove
