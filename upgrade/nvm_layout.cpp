// SPDX-License-Identifier: MIT
#include "upgrade/nvm_layout.h"

namespace kestrove {
namespace nvm {

// Matches the location exactly, 0x1C0 for byte-writable and 0x2000 for flash; any other value
// leaves type as the caller had it.
bool NvmTypeOfVsLocation(uint32_t vsLocation, NvmType& type) {
    if (vsLocation == VS_LOCATION_TYPE0) {
        type = NvmType::ByteWritable;
        return true;
    }
    if (vsLocation == VS_LOCATION_TYPE1) {
        type = NvmType::Flash;
        return true;
    }
    return false;
}

}  // namespace nvm
}  // namespace kestrove
