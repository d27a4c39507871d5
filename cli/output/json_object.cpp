// SPDX-License-Identifier: MIT
#include "cli/output/json_object.h"
#include "cli/output/flushed_output.h"

#include <nlohmann/json.hpp>

#include "cli/output/json_line.h"

namespace kestrove::cli {

// Builds one flat JSON object key by key and writes it as a single line. The constructor puts
// "event" first, and the setters add their keys in call order and return the object so that calls
// can be chained. Setting a key again replaces its value and keeps its place. Write leaves the
// object unchanged.
struct JsonObjectLine::Fields {
    nlohmann::ordered_json object;
};

JsonObjectLine::JsonObjectLine(const char* event) : fields_(std::make_unique<Fields>()) {
    fields_->object["event"] = event;
}

// Defined here, where Fields is complete, because the unique_ptr must be able to delete it.
JsonObjectLine::~JsonObjectLine() = default;

JsonObjectLine& JsonObjectLine::Text(const char* key, const std::string& value) {
    fields_->object[key] = value;
    return *this;
}

JsonObjectLine& JsonObjectLine::TextOrNull(const char* key, const std::string& value) {
    return value.empty() ? Null(key) : Text(key, value);
}

JsonObjectLine& JsonObjectLine::Number(const char* key, int64_t value) {
    fields_->object[key] = value;
    return *this;
}

JsonObjectLine& JsonObjectLine::Bool(const char* key, bool value) {
    fields_->object[key] = value;
    return *this;
}

JsonObjectLine& JsonObjectLine::Null(const char* key) {
    fields_->object[key] = nullptr;
    return *this;
}

void JsonObjectLine::Write(std::FILE* out) const {
    // Texts that are not UTF-8 (a device's name) get U+FFFD rather than ending the output.
    const std::string line =
        JsonLineSafe(fields_->object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    std::fprintf(out, "%s\n", line.c_str());
    FlushOutput(out);
}

}  // namespace kestrove::cli
