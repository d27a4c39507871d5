// SPDX-License-Identifier: MIT
// A private temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace kestrove {

class TempDir {
public:
    // A new folder under the system's temporary folder, for this user only (create_directory fails on a
    // name that exists, so no other test or program shares it).
    TempDir() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) return;
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate = base / ("kestrove-test-" + std::to_string(random()));
            if (!std::filesystem::create_directory(candidate, error)) continue;
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
            path_ = candidate.generic_u8string();
        }
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

    // Writes bytes to name in the folder and returns its full path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string full = File(name);
        if (std::FILE* f = std::fopen(full.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return full;
    }

    static std::string Read(const std::string& full) {
        std::string bytes;
        if (std::FILE* f = std::fopen(full.c_str(), "rb")) {
            char chunk[65536];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
            std::fclose(f);
        }
        return bytes;
    }

private:
    std::string path_;
};

}  // namespace kestrove
