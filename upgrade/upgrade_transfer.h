// The DS part of the image that steps 3 and 4 move (internal to upgrade/).
#pragma once

#include <cstdint>

namespace kestrove {

struct UpgradeRun;

// Exclusive end, as an image offset, of the DS part: 0x9000 for NVM type 1, 0x7F00 for NVM type 0.
uint32_t TransferEnd(const UpgradeRun& run);
// Number of 32-byte blocks from the image DS location up to the transfer end.
uint32_t TransferBlockCount(const UpgradeRun& run);

}  // namespace kestrove
