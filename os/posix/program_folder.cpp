// SPDX-License-Identifier: MIT
#include "os/program_folder.h"

#include <unistd.h>

#include <vector>

namespace kestrove {

std::string ProgramFolder() {
    // The link can be longer than any fixed buffer: grow until readlink leaves room to spare.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            const size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace kestrove
