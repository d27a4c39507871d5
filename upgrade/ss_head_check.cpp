// SPDX-License-Identifier: MIT
#include "upgrade/upgrade_run.h"
#include "upgrade/upgrade_transfer.h"

namespace kestrove {

namespace {

// Walks the record chain of a new SS head (SS_HEAD_SIZE bytes): true when the chain ends inside it and
// its type-2 and address records lie whole inside it.
bool ChainFits(const uint8_t* head) {
    bool sections = false, address = false;
    uint32_t offset = 0;
    while (offset < nvm::SS_HEAD_SIZE) {
        const uint8_t type = head[offset];
        if (type == nvm::RECORD_END) return sections && address;
        if (offset + 3 > nvm::SS_HEAD_SIZE) return false;
        uint32_t whole = 0;  // bytes the record must have inside the head
        if (type == nvm::RECORD_SECTIONS && !sections) {
            whole = nvm::SECTIONS_RECORD_SIZE;
            sections = true;
        } else if (type == nvm::RECORD_BD_ADDRESS && !address) {
            whole = nvm::BD_ADDRESS_RECORD_SIZE;
            address = true;
        }
        if (offset + whole > nvm::SS_HEAD_SIZE) return false;
        offset += 3 + (head[offset + 1] | head[offset + 2] << 8);
    }
    return false;
}

}  // namespace

bool CheckNewSsHead(UpgradeRun& run) {
    // Only the first 64 bytes of the image become the new SS: a record or a chain end beyond them would
    // leave an SS that leads nowhere. Checked on the head as the commit leaves it.
    uint8_t head[nvm::SS_HEAD_SIZE];
    BuildSsHead(run, true, head);
    if (ChainFits(head)) return true;
    return Fail(run, "The *.hex file's header runs past its first 64 bytes!", 1);
}

}  // namespace kestrove
