// SPDX-License-Identifier: MIT
// A FILE* output whose text a test reads back: a temporary file in binary mode, so the text is the bytes
// written on every system.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kestrove {

class CapturedFile {
public:
    CapturedFile() : file_(std::tmpfile()) {}
    ~CapturedFile() {
        if (file_) std::fclose(file_);
    }
    CapturedFile(const CapturedFile&) = delete;
    CapturedFile& operator=(const CapturedFile&) = delete;

    std::FILE* File() { return file_; }
    std::string Text() {
        if (!file_) return std::string();
        std::fflush(file_);
        const long end = std::ftell(file_);
        std::string text(end > 0 ? static_cast<size_t>(end) : 0, '\0');
        std::rewind(file_);
        text.resize(std::fread(text.data(), 1, text.size(), file_));
        std::fseek(file_, 0, SEEK_END);
        return text;
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::string line;
        for (char c : Text()) {
            if (c != '\n') {
                line += c;
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

private:
    std::FILE* file_;
};

}  // namespace kestrove
