// SPDX-License-Identifier: MIT
// One flat JSON object written as one line (JSON Lines), for the commands whose --json output is not a
// device run's: `devices`, `inspect`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kestrove::cli {

class JsonObjectLine {
public:
    explicit JsonObjectLine(const char* event);  // {"event": event, ...}
    ~JsonObjectLine();
    JsonObjectLine(const JsonObjectLine&) = delete;
    JsonObjectLine& operator=(const JsonObjectLine&) = delete;

    JsonObjectLine& Text(const char* key, const std::string& value);
    JsonObjectLine& TextOrNull(const char* key, const std::string& value);  // null when empty
    JsonObjectLine& Number(const char* key, int64_t value);
    JsonObjectLine& Bool(const char* key, bool value);
    JsonObjectLine& Null(const char* key);
    // The object and a line feed; a device's texts are escaped as JsonLineSafe escapes them.
    void Write(std::FILE* out) const;

private:
    struct Fields;
    std::unique_ptr<Fields> fields_;
};

}  // namespace kestrove::cli
