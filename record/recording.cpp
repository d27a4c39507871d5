// SPDX-License-Identifier: MIT
#include "record/recording.h"

#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kestrove::record {

namespace {

using json = nlohmann::ordered_json;

const char* const FORMAT_NAME = "kestrove-recording";

// ---- result names ----

template <typename E>
struct NamedValue {
    E value;
    const char* name;
};

constexpr NamedValue<TransferResult> TRANSFER_NAMES[] = {{TransferResult::Completed, "completed"},
                                                         {TransferResult::TimedOut, "timed-out"},
                                                         {TransferResult::Failed, "failed"}};
constexpr NamedValue<EnumResult> ENUM_NAMES[] = {{EnumResult::Ok, "ok"},
                                                 {EnumResult::NoMoreItems, "no-more-items"},
                                                 {EnumResult::Failed, "failed"},
                                                 {EnumResult::PathFailed, "path-failed"}};
constexpr NamedValue<CapsResult> CAPS_NAMES[] = {
    {CapsResult::Ok, "ok"}, {CapsResult::NoPreparsedData, "no-preparsed-data"}, {CapsResult::Failed, "failed"}};

template <typename E, size_t N>
const char* NameOf(const NamedValue<E> (&table)[N], int64_t value) {
    for (const auto& entry : table)
        if (static_cast<int64_t>(entry.value) == value) return entry.name;
    return "?";
}

template <typename E, size_t N>
int64_t ValueOf(const NamedValue<E> (&table)[N], const json& text) {
    const std::string name = text.get<std::string>();
    for (const auto& entry : table)
        if (name == entry.name) return static_cast<int64_t>(entry.value);
    throw std::runtime_error("unknown result \"" + name + "\"");
}

// ---- bytes ----

std::string HexText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<uint8_t> BytesOf(const json& value) {
    const std::string text = value.get<std::string>();
    if (text.size() % 2 != 0) throw std::runtime_error("odd number of hex digits");
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) throw std::runtime_error("not a hex digit in \"" + text + "\"");
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

// A number of the given type from a JSON number, refused when it does not fit.
template <typename T>
T NumberOf(const json& value) {
    if (!value.is_number_integer()) throw std::runtime_error("not a whole number: " + value.dump());
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            throw std::runtime_error("too large: " + value.dump());
        return static_cast<T>(n);
    }
    const int64_t n = value.get<int64_t>();
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        throw std::runtime_error("out of range: " + value.dump());
    return static_cast<T>(n);
}

// ---- operations ----

json OperationJson(const Operation& op) {
    json j;
    j["op"] = KindName(op.kind);
    j["thread"] = op.thread;
    j["atUs"] = op.atUs;
    j["tookUs"] = op.tookUs;
    switch (op.kind) {
        case OpKind::InterfaceSet: j["set"] = op.result; break;
        case OpKind::Enumerate:
            j["set"] = op.handle;
            j["index"] = op.index;
            j["result"] = NameOf(ENUM_NAMES, op.result);
            if (op.result == static_cast<int64_t>(EnumResult::Ok)) j["path"] = op.path;
            break;
        case OpKind::OpenProbe:
        case OpKind::OpenReadWrite:
            j["path"] = op.path;
            j["handle"] = op.result;
            if (op.openError != 0) j["error"] = op.openError;
            break;
        case OpKind::GetAttributes:
            j["handle"] = op.handle;
            j["ok"] = op.result != 0;
            j["vendorId"] = op.attributes.VendorID;
            j["productId"] = op.attributes.ProductID;
            break;
        case OpKind::GetCaps:
            j["handle"] = op.handle;
            j["result"] = NameOf(CAPS_NAMES, op.result);
            j["usagePage"] = op.caps.UsagePage;
            j["usage"] = op.caps.Usage;
            j["inputLength"] = op.caps.InputReportByteLength;
            j["outputLength"] = op.caps.OutputReportByteLength;
            break;
        case OpKind::Close: j["handle"] = op.handle; break;
        case OpKind::Write:
        case OpKind::Read:
            j["handle"] = op.handle;
            j["length"] = op.length;
            j["limitMs"] = op.value;
            j["data"] = HexText(op.data);
            j["result"] = NameOf(TRANSFER_NAMES, op.result);
            break;
        case OpKind::SetNumInputBuffers:
            j["handle"] = op.handle;
            j["count"] = op.value;
            j["ok"] = op.result != 0;
            break;
        case OpKind::Sleep: j["ms"] = op.value; break;
        case OpKind::StartNotifications: j["watching"] = op.result >= 0; break;
        case OpKind::TakeBroadcasts: {
            json list = json::array();
            for (const DeviceBroadcast& b : op.broadcasts)
                list.push_back({{"event", b.eventType}, {"type", b.deviceType}, {"path", b.path}});
            j["broadcasts"] = std::move(list);
            break;
        }
    }
    return j;
}

Operation OperationOf(const json& j) {
    Operation op;
    if (!KindFromName(j.at("op").get<std::string>(), op.kind))
        throw std::runtime_error("unknown operation \"" + j.at("op").get<std::string>() + "\"");
    op.thread = NumberOf<unsigned>(j.at("thread"));
    op.atUs = NumberOf<uint64_t>(j.at("atUs"));
    op.tookUs = NumberOf<uint64_t>(j.at("tookUs"));
    switch (op.kind) {
        case OpKind::InterfaceSet: op.result = NumberOf<int64_t>(j.at("set")); break;
        case OpKind::Enumerate:
            op.handle = NumberOf<int64_t>(j.at("set"));
            op.index = NumberOf<uint64_t>(j.at("index"));
            op.result = ValueOf(ENUM_NAMES, j.at("result"));
            if (op.result == static_cast<int64_t>(EnumResult::Ok)) op.path = j.at("path").get<std::string>();
            break;
        case OpKind::OpenProbe:
        case OpKind::OpenReadWrite:
            op.path = j.at("path").get<std::string>();
            op.result = NumberOf<HidHandle>(j.at("handle"));
            if (op.kind == OpKind::OpenReadWrite && j.contains("error")) op.openError = NumberOf<int>(j.at("error"));
            break;
        case OpKind::GetAttributes:
            op.handle = NumberOf<HidHandle>(j.at("handle"));
            op.result = j.at("ok").get<bool>() ? 1 : 0;
            op.attributes.VendorID = NumberOf<uint16_t>(j.at("vendorId"));
            op.attributes.ProductID = NumberOf<uint16_t>(j.at("productId"));
            break;
        case OpKind::GetCaps:
            op.handle = NumberOf<HidHandle>(j.at("handle"));
            op.result = ValueOf(CAPS_NAMES, j.at("result"));
            op.caps.UsagePage = NumberOf<uint16_t>(j.at("usagePage"));
            op.caps.Usage = NumberOf<uint16_t>(j.at("usage"));
            op.caps.InputReportByteLength = NumberOf<uint16_t>(j.at("inputLength"));
            op.caps.OutputReportByteLength = NumberOf<uint16_t>(j.at("outputLength"));
            break;
        case OpKind::Close: op.handle = NumberOf<HidHandle>(j.at("handle")); break;
        case OpKind::Write:
        case OpKind::Read:
            op.handle = NumberOf<HidHandle>(j.at("handle"));
            op.length = NumberOf<uint32_t>(j.at("length"));
            op.value = NumberOf<uint32_t>(j.at("limitMs"));
            op.data = BytesOf(j.at("data"));
            op.result = ValueOf(TRANSFER_NAMES, j.at("result"));
            if (op.data.size() != op.length) throw std::runtime_error("data and length differ");
            break;
        case OpKind::SetNumInputBuffers:
            op.handle = NumberOf<HidHandle>(j.at("handle"));
            op.value = NumberOf<uint32_t>(j.at("count"));
            op.result = j.at("ok").get<bool>() ? 1 : 0;
            break;
        case OpKind::Sleep: op.value = NumberOf<uint32_t>(j.at("ms")); break;
        case OpKind::StartNotifications: op.result = j.at("watching").get<bool>() ? 0 : -1; break;
        case OpKind::TakeBroadcasts:
            for (const json& b : j.at("broadcasts"))
                op.broadcasts.push_back({NumberOf<uint32_t>(b.at("event")), NumberOf<uint32_t>(b.at("type")),
                                         b.at("path").get<std::string>()});
            break;
    }
    return op;
}

// ---- the whole recording ----

// Standard output as a list of lines, so it reads well in the file.
json OutputLines(const std::string& text) {
    json lines = json::array();
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

json RecordingJson(const Recording& r) {
    json j;
    j["format"] = FORMAT_NAME;
    j["formatVersion"] = r.formatVersion;
    j["program"] = r.program;
    j["programVersion"] = r.programVersion;
    j["recordedAt"] = r.recordedAt;
    j["arguments"] = r.arguments;
    json settings = {{"read", r.settings.read}, {"path", r.settings.path}};
    if (r.settings.read) {
        settings["vendorId"] = r.settings.vendorId;
        settings["productId"] = r.settings.productId;
        settings["usagePage"] = r.settings.usagePage;
        settings["usage"] = r.settings.usage;
        settings["showDetails"] = r.settings.showDetails;
        settings["ignoreLowBatLevel"] = r.settings.ignoreLowBatLevel;
    } else {
        settings["problem"] = r.settings.problem;
    }
    j["settings"] = std::move(settings);
    j["firmware"] = r.firmware.present ? json{{"name", r.firmware.name}, {"size", r.firmware.size}} : json(nullptr);
    j["finished"] = r.finished;
    j["output"] = OutputLines(r.output);
    j["exitStatus"] = r.exitStatus;
    return j;
}

void ReadRecording(const json& j, Recording& r) {
    if (!j.is_object() || !j.contains("format") || j.at("format") != FORMAT_NAME)
        throw std::runtime_error("not a recording of this program");
    r.formatVersion = NumberOf<int>(j.at("formatVersion"));
    if (r.formatVersion != RECORDING_FORMAT_VERSION)
        throw std::runtime_error("format version " + std::to_string(r.formatVersion) + "; this program reads " +
                                 std::to_string(RECORDING_FORMAT_VERSION));
    r.program = j.at("program").get<std::string>();
    r.programVersion = j.at("programVersion").get<std::string>();
    r.recordedAt = j.at("recordedAt").get<std::string>();
    r.arguments = j.at("arguments").get<std::vector<std::string>>();
    const json& s = j.at("settings");
    r.settings.read = s.at("read").get<bool>();
    r.settings.path = s.at("path").get<std::string>();
    if (r.settings.read) {
        r.settings.vendorId = NumberOf<uint16_t>(s.at("vendorId"));
        r.settings.productId = NumberOf<uint16_t>(s.at("productId"));
        r.settings.usagePage = NumberOf<uint16_t>(s.at("usagePage"));
        r.settings.usage = NumberOf<uint16_t>(s.at("usage"));
        r.settings.showDetails = NumberOf<int>(s.at("showDetails"));
        r.settings.ignoreLowBatLevel = NumberOf<int>(s.at("ignoreLowBatLevel"));
    } else {
        r.settings.problem = s.at("problem").get<std::string>();
    }
    const json& f = j.at("firmware");
    r.firmware.present = !f.is_null();
    if (r.firmware.present) {
        r.firmware.name = f.at("name").get<std::string>();
        r.firmware.size = NumberOf<int64_t>(f.at("size"));
    }
    r.operations.clear();
    size_t index = 0;
    for (const json& op : j.at("operations")) {
        try {
            r.operations.push_back(OperationOf(op));
        } catch (const std::exception& e) {
            throw std::runtime_error("operation " + std::to_string(index) + ": " + e.what());
        }
        ++index;
    }
    r.finished = j.at("finished").get<bool>();
    r.output.clear();
    for (const json& line : j.at("output")) r.output += line.get<std::string>() + "\n";
    r.exitStatus = NumberOf<int>(j.at("exitStatus"));
}

}  // namespace

// One field a line, and one operation a line: a recording reads well in an editor and in a diff.
std::string ToJson(const Recording& recording) {
    std::string text = "{\n";
    const json fields = RecordingJson(recording);
    for (const auto& [key, value] : fields.items())
        text += " " + json(key).dump() + ": " + value.dump(-1, ' ', false, json::error_handler_t::replace) + ",\n";
    text += " \"operations\": [";
    const char* separator = "\n  ";
    for (const Operation& op : recording.operations) {
        text += separator + OperationJson(op).dump(-1, ' ', false, json::error_handler_t::replace);
        separator = ",\n  ";
    }
    text += "\n ]\n}\n";
    return text;
}

bool FromJson(const std::string& text, Recording& recording, std::string& error) {
    try {
        Recording parsed;
        ReadRecording(json::parse(text), parsed);
        recording = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool SaveRecording(const std::string& path, const Recording& recording, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << ToJson(recording);
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool LoadRecording(const std::string& path, Recording& recording, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!FromJson(text.str(), recording, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string AsStored(const std::string& text) {
    return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

std::string UtcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace kestrove::record
