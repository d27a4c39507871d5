// SPDX-License-Identifier: MIT
#include "record/recording.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "io/written_file.h"
#include "record/result_names.h"

namespace kestrove::record {

namespace {

using json = nlohmann::ordered_json;

// ---- bytes ----

std::string HexText(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Two digits a byte with no separator, unlike BytesText: 42 bytes give 84 characters.
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// ---- operations ----

json OperationJson(const Operation& op) {
    // The json type here keeps keys in the order they are added, so the order of these assignments
    // is the order in the file.
    json j;
    j["op"] = KindName(op.kind);
    j["thread"] = op.thread;
    j["atUs"] = op.atUs;
    j["tookUs"] = op.tookUs;
    switch (op.kind) {
        case OpKind::InterfaceSet: j["set"] = op.result; break;
        case OpKind::Enumerate:
            // The same key as for InterfaceSet, where the number is the result; it ties each
            // enumeration to the call that produced its set.
            j["set"] = op.handle;
            j["index"] = op.index;
            j["result"] = NameOf(ENUM_NAMES, op.result);
            if (op.result == static_cast<int64_t>(EnumResult::Ok)) j["path"] = op.path;
            break;
        case OpKind::OpenProbe:
        case OpKind::OpenReadWrite:
            j["path"] = op.path;
            j["handle"] = op.result;
            // Left out when 0, so the presence of the key already says that a reason is known.
            if (op.openError != 0) j["error"] = op.openError;
            break;
        case OpKind::GetAttributes:
            j["handle"] = op.handle;
            j["ok"] = op.result != 0;
            // Written after a failed call too; the numbers are then whatever the call left in the
            // caller's structure.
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
        // The descriptor is reduced to yes or no: 0 and 7 both store true, -1 stores false.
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

// ---- the whole recording ----

// Standard output as a list of lines, so it reads well in the file.
json OutputLines(const std::string& text) {
    json lines = json::array();
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        // Steps over the line break. A last line without one sets from to size + 1, which ends the
        // loop, so "a\nb" and "a\nb\n" both give two lines and the final break is not kept. Blank
        // lines in between stay as empty strings, and an empty text gives an empty list.
        from = end + 1;
    }
    return lines;
}

// Builds every field except the operations, which ToJson appends itself to control their line
// breaks.
json RecordingJson(const Recording& r) {
    json j;
    j["format"] = RECORDING_FORMAT_NAME;
    j["formatVersion"] = r.formatVersion;
    j["program"] = r.program;
    j["programVersion"] = r.programVersion;
    j["recordedAt"] = r.recordedAt;
    j["arguments"] = r.arguments;
    json settings = {{"read", r.settings.read}, {"path", r.settings.path}};
    // Settings that could not be read have no meaningful numbers, so the reason is stored in their
    // place.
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
    // The key is written even when no firmware file was named, with null as its value.
    json firmware = nullptr;
    if (r.firmware.present) {
        firmware = {{"name", r.firmware.name}, {"size", r.firmware.size}};
        if (!r.firmware.sha256.empty()) firmware["sha256"] = r.firmware.sha256;
    }
    j["firmware"] = std::move(firmware);
    j["finished"] = r.finished;
    j["output"] = OutputLines(r.output);
    j["exitStatus"] = r.exitStatus;
    return j;
}

}  // namespace

// One field a line, and one operation a line: a recording reads well in an editor and in a diff.
std::string ToJson(const Recording& recording) {
    std::string text = "{\n";
    // Needs a name of its own: items() refers to the object it is called on, and a temporary would
    // be gone before the loop body runs.
    const json fields = RecordingJson(recording);
    // The comma after each field is valid because the operations always follow. Output and paths
    // may hold bytes that are not UTF-8; the replace handler swaps them for a replacement
    // character, where the default handler would throw.
    for (const auto& [key, value] : fields.items())
        text += " " + json(key).dump() + ": " + value.dump(-1, ' ', false, json::error_handler_t::replace) + ",\n";
    text += " \"operations\": [";
    // The first operation gets no comma before it and each later one does, so none trails the
    // last. With no operations the list is just the two brackets on separate lines, which is still
    // valid JSON.
    const char* separator = "\n  ";
    for (const Operation& op : recording.operations) {
        text += separator + OperationJson(op).dump(-1, ' ', false, json::error_handler_t::replace);
        separator = ",\n  ";
    }
    text += "\n ]\n}\n";
    return text;
}

bool SaveRecording(const std::string& path, const Recording& recording, std::string& error) {
    return WriteFileReplacing(path, ToJson(recording), DEFAULT_FILE_MODE, error);
}

std::string AsStored(const std::string& text) {
    // Must dump with the same error handler as ToJson, or the result would differ from what a
    // saved file gives back. Text that is valid UTF-8 comes back unchanged.
    return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

std::string UtcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // A date with a four-digit year takes 20 characters and the ending zero byte, so 32 leaves
    // room.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace kestrove::record
