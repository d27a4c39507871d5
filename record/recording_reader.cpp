// SPDX-License-Identifier: MIT
// Reading a recording. A recording is mailed around, so it is read as hostile input: as a stream of
// JSON events (no document tree is built), each object only where the layout has one and with the
// fields it may have, each value checked as it arrives. The text is read twice: once to check it and
// count the operations, once to keep them, so their list is allocated once at its final size.
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/regular_file.h"
#include "record/recording.h"
#include "record/result_names.h"

namespace kestrove::record {

namespace {

using json = nlohmann::ordered_json;

using Refused = std::runtime_error;

// A text from the file in an error message: quoted, escaped and short.
std::string Quoted(const std::string& text) {
    constexpr size_t SHOWN = 40;
    // The cut is made in bytes and can split a UTF-8 character. The replace handler puts a
    // replacement character there, where the library's strict default would throw while the
    // message is being built.
    const std::string shown = json(text.substr(0, SHOWN)).dump(-1, ' ', true, json::error_handler_t::replace);
    return text.size() > SHOWN ? shown + "..." : shown;
}

// ---- values ----

// A number of the given type, refused when it does not fit.
template <typename T>
T NumberOf(const json& value) {
    // Fractions stop here, and so do 1.0 and integers too large for 64 bits, since the parser
    // delivers all of these as floating point.
    if (!value.is_number_integer()) throw Refused("not a whole number");
    // The parser hands over numbers without a minus sign as unsigned and the others as signed, so
    // each form is compared in its own width. 70000 for a uint16_t lands here and is refused, as
    // 70000 > 65535.
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw Refused("too large: " + value.dump());
        return static_cast<T>(n);
    }
    const int64_t n = value.get<int64_t>();
    // A negative number for an unsigned type fails the first test, as -1 < 0. The n > 0 guard
    // keeps a negative number that a signed type can hold from being cast to uint64_t, where -1
    // would become 18446744073709551615 and look too large.
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        throw Refused("out of range: " + value.dump());
    return static_cast<T>(n);
}

// The reference points into value and holds only as long as that JSON value does, so callers copy
// what they keep.
const std::string& TextOf(const json& value) {
    if (!value.is_string()) throw Refused("not a text");
    return value.get_ref<const std::string&>();
}

bool BoolOf(const json& value) {
    if (!value.is_boolean()) throw Refused("not true or false");
    return value.get<bool>();
}

// The name from the file becomes the number kept in Operation::result. A replay casts that number
// back to the enum, so a name the table lacks must be refused here.
template <typename E, size_t N>
int64_t ResultOf(const NamedValue<E> (&table)[N], const json& value) {
    int64_t result = 0;
    if (!ValueOf(table, TextOf(value), result)) throw Refused("unknown result " + Quoted(TextOf(value)));
    return result;
}

// Returns 0 to 15, or -1 for any other character; the caller has to test for -1 before it shifts
// the digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A report: no HID report is longer than the 16-bit lengths of the capabilities.
std::vector<uint8_t> BytesOf(const json& value) {
    const std::string& text = TextOf(value);
    if (text.size() % 2 != 0) throw Refused("odd number of hex digits");
    // Checked before the vector is allocated: 131070 digits make 65535 bytes and pass, 131072
    // digits do not. An empty text is valid and gives no bytes.
    if (text.size() / 2 > std::numeric_limits<uint16_t>::max()) throw Refused("data longer than 65535 bytes");
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) throw Refused("not a hex digit in " + Quoted(text));
        // "4f" gives high 4 and low 15: 4 << 4 is 64, and | 15 makes it 79, which is 0x4F.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

// The field name, or a field of the object that is missing.
const json& Field(const json& fields, const char* name) {
    // A field given as null counts as present here; it is refused afterwards by the typed reader,
    // with a message about its type and not about its absence.
    const auto found = fields.find(name);
    if (found == fields.end()) throw Refused(std::string("no \"") + name + "\"");
    return *found;
}

// ---- the parts of a recording ----

Operation OperationOf(const json& j) {
    // Called once the operation's object has closed, so the fields may stand in any order in the
    // file. Mostly handle, index, path, length and value describe the call and result its answer,
    // which is how ReplayPlatform uses them. Members that a kind does not set keep the defaults of
    // Operation.
    Operation op;
    if (!KindFromName(TextOf(Field(j, "op")), op.kind))
        throw Refused("unknown operation " + Quoted(TextOf(Field(j, "op"))));
    op.thread = NumberOf<unsigned>(Field(j, "thread"));
    op.atUs = NumberOf<uint64_t>(Field(j, "atUs"));
    op.tookUs = NumberOf<uint64_t>(Field(j, "tookUs"));
    // The replay clock adds atUs and tookUs, so their sum must fit. Subtracting avoids the
    // overflow in the test itself: with atUs 9 below the maximum, a tookUs of 9 passes and 10 is
    // refused.
    if (op.tookUs > std::numeric_limits<uint64_t>::max() - op.atUs) throw Refused("ends after the end of time");
    switch (op.kind) {
        // The set number is the answer of this call and the handle of the Enumerate calls that
        // follow, which ties an enumeration to the set it ran on.
        case OpKind::InterfaceSet: op.result = NumberOf<int64_t>(Field(j, "set")); break;
        case OpKind::Enumerate:
            op.handle = NumberOf<int64_t>(Field(j, "set"));
            op.index = NumberOf<uint64_t>(Field(j, "index"));
            op.result = ResultOf(ENUM_NAMES, Field(j, "result"));
            // Only a successful enumeration has a path to give; for the other results the field is
            // not required and not read.
            if (op.result == static_cast<int64_t>(EnumResult::Ok)) op.path = TextOf(Field(j, "path"));
            break;
        case OpKind::OpenProbe:
        case OpKind::OpenReadWrite:
            op.path = TextOf(Field(j, "path"));
            op.result = NumberOf<HidHandle>(Field(j, "handle"));
            // The error is optional, and without it openError keeps its default. A probe's error
            // is not read even if the field is there.
            if (op.kind == OpKind::OpenReadWrite && j.contains("error")) op.openError = NumberOf<int>(j.at("error"));
            break;
        case OpKind::GetAttributes:
            op.handle = NumberOf<HidHandle>(Field(j, "handle"));
            op.result = BoolOf(Field(j, "ok")) ? 1 : 0;
            op.attributes.VendorID = NumberOf<uint16_t>(Field(j, "vendorId"));
            op.attributes.ProductID = NumberOf<uint16_t>(Field(j, "productId"));
            break;
        case OpKind::GetCaps:
            op.handle = NumberOf<HidHandle>(Field(j, "handle"));
            op.result = ResultOf(CAPS_NAMES, Field(j, "result"));
            op.caps.UsagePage = NumberOf<uint16_t>(Field(j, "usagePage"));
            op.caps.Usage = NumberOf<uint16_t>(Field(j, "usage"));
            op.caps.InputReportByteLength = NumberOf<uint16_t>(Field(j, "inputLength"));
            op.caps.OutputReportByteLength = NumberOf<uint16_t>(Field(j, "outputLength"));
            break;
        case OpKind::Close: op.handle = NumberOf<HidHandle>(Field(j, "handle")); break;
        case OpKind::Write:
        case OpKind::Read:
            op.handle = NumberOf<HidHandle>(Field(j, "handle"));
            op.length = NumberOf<uint32_t>(Field(j, "length"));
            op.value = NumberOf<uint32_t>(Field(j, "limitMs"));
            op.data = BytesOf(Field(j, "data"));
            op.result = ResultOf(TRANSFER_NAMES, Field(j, "result"));
            // Holds for reads as well as writes: the data has the full length asked for, whatever
            // the result was, so a replayed read can fill the caller's buffer.
            if (op.data.size() != op.length) throw Refused("data and length differ");
            break;
        case OpKind::SetNumInputBuffers:
            op.handle = NumberOf<HidHandle>(Field(j, "handle"));
            op.value = NumberOf<uint32_t>(Field(j, "count"));
            op.result = BoolOf(Field(j, "ok")) ? 1 : 0;
            break;
        case OpKind::Sleep: op.value = NumberOf<uint32_t>(Field(j, "ms")); break;
        // The replay tests for a negative result, so watching becomes 0 and not watching -1,
        // unlike the 1 and 0 of the "ok" fields.
        case OpKind::StartNotifications: op.result = BoolOf(Field(j, "watching")) ? 0 : -1; break;
        // The lookup only insists that the list was given. Its entries were gathered in
        // broadcasts_ while the list was read, and Keep attaches them to the operation.
        case OpKind::TakeBroadcasts: Field(j, "broadcasts"); break;  // the list itself comes separately
    }
    return op;
}

DeviceBroadcast BroadcastOf(const json& j) {
    return {NumberOf<uint32_t>(Field(j, "event")), NumberOf<uint32_t>(Field(j, "type")), TextOf(Field(j, "path"))};
}

void ReadSettingsFields(const json& s, RecordedSettings& settings) {
    settings.read = BoolOf(Field(s, "read"));
    settings.path = TextOf(Field(s, "path"));
    // Settings that could not be read carry a problem in place of values; the numbers are then not
    // required and keep their defaults.
    if (!settings.read) {
        settings.problem = TextOf(Field(s, "problem"));
        return;
    }
    settings.vendorId = NumberOf<uint16_t>(Field(s, "vendorId"));
    settings.productId = NumberOf<uint16_t>(Field(s, "productId"));
    settings.usagePage = NumberOf<uint16_t>(Field(s, "usagePage"));
    settings.usage = NumberOf<uint16_t>(Field(s, "usage"));
    settings.showDetails = NumberOf<int>(Field(s, "showDetails"));
    settings.ignoreLowBatLevel = NumberOf<int>(Field(s, "ignoreLowBatLevel"));
}

// The firmware file's name, which a replay looks for beside the recording: a name, never a path.
void ReadFirmwareFields(const json& f, RecordedFirmware& firmware) {
    firmware.present = true;
    firmware.name = TextOf(Field(f, "name"));
    // The explicit length 2 puts the NUL character into the search set along with the slash. Built
    // from the bare literal, the string would end before it.
    if (firmware.name.empty() || firmware.name == "." || firmware.name == ".." ||
        firmware.name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        throw Refused("firmware: not a file name: " + Quoted(firmware.name));
    firmware.size = NumberOf<int64_t>(Field(f, "size"));
    if (firmware.size < -1) throw Refused("firmware: size out of range");
    // Recordings made before the digest was kept have none.
    const auto digest = f.find("sha256");
    if (digest == f.end()) return;
    const std::string& text = TextOf(*digest);
    if (text.size() != 64 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw Refused("firmware: sha256 is not 64 hex digits");
    firmware.sha256.clear();
    // Lower case gives each digest a single spelling, so "AB" and "ab" are stored alike. The test
    // above has left only hex digits, so the shift from 'A' to 'a' touches nothing else.
    for (char c : text) firmware.sha256 += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
}

// Called when the root object closes, after the nested parts have already been written to the same
// Recording. What remains is the plain values and the check that nothing is missing.
void ReadRootFields(const json& j, Recording& r) {
    r.formatVersion = NumberOf<int>(Field(j, "formatVersion"));
    if (r.formatVersion != RECORDING_FORMAT_VERSION)
        throw Refused("format version " + std::to_string(r.formatVersion) + "; this program reads " +
                      std::to_string(RECORDING_FORMAT_VERSION));
    r.program = TextOf(Field(j, "program"));
    r.programVersion = TextOf(Field(j, "programVersion"));
    r.recordedAt = TextOf(Field(j, "recordedAt"));
    // Only presence is tested, since a nested part leaves just a mark among the root's fields. A
    // firmware of null passes too, and firmware.present then keeps its default.
    for (const char* list : {"arguments", "settings", "firmware", "output", "operations"}) Field(j, list);
    r.finished = BoolOf(Field(j, "finished"));
    r.exitStatus = NumberOf<int>(Field(j, "exitStatus"));
    if (r.exitStatus < 0 || r.exitStatus > 255) throw Refused("exit status out of range");
}

// ---- the layout ----

enum class Place { Root, Settings, Firmware, Arguments, Output, Operations, Operation, Broadcasts, Broadcast };

// Tells whether an object at this place may have a field of that name. One list serves all kinds
// of operation; which fields a kind requires is decided in OperationOf.
bool Known(Place place, const std::string& name) {
    static const std::initializer_list<const char*> ROOT = {
        "format",   "formatVersion", "program",  "programVersion", "recordedAt", "arguments",
        "settings", "firmware",      "finished", "output",         "exitStatus", "operations"};
    static const std::initializer_list<const char*> SETTINGS = {
        "read", "path", "problem", "vendorId", "productId", "usagePage", "usage", "showDetails", "ignoreLowBatLevel"};
    static const std::initializer_list<const char*> FIRMWARE = {"name", "size", "sha256"};
    static const std::initializer_list<const char*> OPERATION = {
        "op",           "thread", "atUs",    "tookUs",   "set",       "index",     "result",   "path",
        "handle",       "error",  "ok",      "vendorId", "productId", "usagePage", "usage",    "inputLength",
        "outputLength", "length", "limitMs", "data",     "count",     "ms",        "watching", "broadcasts"};
    static const std::initializer_list<const char*> BROADCAST = {"event", "type", "path"};
    // Copying an initializer_list copies no elements, only a view of them. That works here because
    // the static lists keep their arrays for the life of the program.
    std::initializer_list<const char*> names;
    switch (place) {
        case Place::Root: names = ROOT; break;
        case Place::Settings: names = SETTINGS; break;
        case Place::Firmware: names = FIRMWARE; break;
        case Place::Operation: names = OPERATION; break;
        case Place::Broadcast: names = BROADCAST; break;
        // The remaining places are lists, which have no field names.
        default: return false;
    }
    for (const char* known : names)
        if (name == known) return true;
    return false;
}

// The fields of the root that hold an object or a list (the firmware may also be null).
const std::set<std::string> NESTED = {"arguments", "settings", "firmware", "output", "operations"};

// The places whose Level collects fields. Close uses it to leave a mark in a parent object but
// none in a parent list.
bool IsObject(Place place) {
    return place == Place::Root || place == Place::Settings || place == Place::Firmware || place == Place::Operation ||
           place == Place::Broadcast;
}

// One open object or list: where it is, the field it is the value of, and an object's fields so far
// (plain values; a nested object or list leaves only a mark).
struct Level {
    Place place;
    // Copied when the level opens, because key_ moves on with the fields inside it. For an element
    // of a list it is a leftover key that Close does not use.
    std::string key;
    json fields = json::object();
};

// The parser drives this class: start events push a Level, key() names the next value, Value()
// stores it, and an end event pops the Level and turns its fields into a part of the recording.
// Refusals are thrown and pass through the parser to FromJson. One key_ is enough for all levels,
// since JSON gives a new key before each value of an object. The Recording must outlive the
// reader.
class RecordingReader final : public nlohmann::json_sax<json> {
public:
    // keep: false counts and checks the operations without keeping them.
    RecordingReader(Recording& recording, bool keep) : r_(recording), keep_(keep) {}

    size_t Operations() const { return operations_; }

    bool null() override { return Value(nullptr); }
    bool boolean(bool value) override { return Value(value); }
    bool number_integer(number_integer_t value) override { return Value(value); }
    bool number_unsigned(number_unsigned_t value) override { return Value(value); }
    // Floats are accepted at this point and refused by NumberOf when a field that needs a whole
    // number is read.
    bool number_float(number_float_t value, const string_t&) override { return Value(value); }
    bool string(string_t& value) override { return Value(std::move(value)); }
    // JSON text has no binary values; the override exists because the base class declares it pure
    // virtual.
    bool binary(binary_t&) override { throw Refused("not JSON text"); }

    // Which object is allowed follows from the place and, in the root, from the key. With no case
    // for deeper nesting, levels_ stays at five entries or fewer: root, operations, operation,
    // broadcasts, broadcast.
    bool start_object(std::size_t) override {
        if (levels_.empty()) return Open(Place::Root);
        const Level& at = levels_.back();
        if (at.place == Place::Operations) return Open(Place::Operation);
        if (at.place == Place::Broadcasts) return Open(Place::Broadcast);
        if (at.place == Place::Root && key_ == "settings") return Open(Place::Settings);
        if (at.place == Place::Root && key_ == "firmware") return Open(Place::Firmware);
        throw Refused(Where() + "an object where none belongs");
    }

    // The place is tested along with the key because key_ stays set inside a list: in "arguments":
    // [["a"]] the inner list still sees the key "arguments", but its place is Arguments, so it is
    // refused.
    bool start_array(std::size_t) override {
        if (levels_.empty()) throw Refused("not a recording of this program");
        const Level& at = levels_.back();
        if (at.place == Place::Root && key_ == "arguments") return Open(Place::Arguments);
        if (at.place == Place::Root && key_ == "output") return Open(Place::Output);
        if (at.place == Place::Root && key_ == "operations") return Open(Place::Operations);
        if (at.place == Place::Operation && key_ == "broadcasts") return Open(Place::Broadcasts);
        throw Refused(Where() + "a list where none belongs");
    }

    bool key(string_t& name) override {
        // The parser reports a key only inside an open object, so there is a level to look at.
        Level& at = levels_.back();
        // A recording names its format first: anything else is not one.
        if (at.place == Place::Root && at.fields.empty() && name != "format")
            throw Refused("not a recording of this program");
        if (!Known(at.place, name)) throw Refused(Where() + "unknown field " + Quoted(name));
        // Without this test a later value would silently replace the earlier one. The entry made
        // below, before the value arrives, is what a repeated name runs into.
        if (at.fields.contains(name)) throw Refused(Where() + "field " + Quoted(name) + " given twice");
        key_ = std::move(name);
        at.fields[key_] = nullptr;  // taken, until its value comes
        return true;
    }

    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    // Thrown rather than reported by returning false, because Read does not look at what sax_parse
    // returns.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        throw Refused(error.what());
    }

private:
    std::string Where() const {
        // operations_ counts the finished operations and so is the number, from 0, of the one
        // being read: after three finished ones the message says "operation 3: ". Outside the
        // operations list there is no prefix.
        for (const Level& level : levels_)
            if (level.place == Place::Operations) return "operation " + std::to_string(operations_) + ": ";
        return "";
    }

    bool Open(Place place) {
        levels_.push_back({place, key_});
        // Each operation starts with an empty list, so broadcasts cannot carry over from the one
        // before.
        if (place == Place::Operation) broadcasts_.clear();
        return true;
    }

    // Takes each plain value. In a list it is used at once; in an object it is stored under key_
    // until the object closes.
    bool Value(json value) {
        if (levels_.empty()) throw Refused("not a recording of this program");
        Level& at = levels_.back();
        switch (at.place) {
            case Place::Arguments:
                if (r_.arguments.size() >= RECORDING_MAX_ARGUMENTS) throw Refused("arguments: too many");
                r_.arguments.push_back(Checked([&] { return TextOf(value); }, "arguments: "));
                return true;
            // Each entry is one line without its line end: ["a", "b"] becomes "a\nb\n".
            case Place::Output: r_.output += Checked([&] { return TextOf(value); }, "output: ") + "\n"; return true;
            case Place::Operations:
            case Place::Broadcasts: throw Refused(Where() + "not an object");
            default: break;
        }
        // As the format has to be the first field, a foreign JSON file is refused here before
        // anything else of it is read.
        if (at.place == Place::Root && key_ == "format" && value != RECORDING_FORMAT_NAME)
            throw Refused("not a recording of this program");
        // A plain value must not stand in for a nested part: "operations": 5 would otherwise leave
        // an entry that satisfies the presence check in ReadRootFields. Null for the firmware is
        // the one exception.
        const bool nested =
            (at.place == Place::Root && NESTED.count(key_) && !(key_ == "firmware" && value.is_null())) ||
            (at.place == Place::Operation && key_ == "broadcasts");
        if (nested) throw Refused(Where() + Quoted(key_) + " is not a list or an object");
        at.fields[key_] = std::move(value);
        return true;
    }

    template <typename Read>
    std::string Checked(const Read& read, const std::string& where) {
        try {
            return read();
        } catch (const Refused& e) {
            throw Refused(where + e.what());
        }
    }

    bool Close() {
        // Moved out and popped before Finish, so that Where() and the mark below see the enclosing
        // levels. A refused operation still gets its number, as the operations list is open around
        // it.
        const Level level = std::move(levels_.back());
        levels_.pop_back();
        try {
            Finish(level);
        } catch (const Refused& e) {
            throw Refused(Where() + e.what());
        }
        // Makes the nested part count as present when the parent's required fields are looked up.
        if (!levels_.empty() && IsObject(levels_.back().place)) levels_.back().fields[level.key] = true;
        return true;
    }

    void Finish(const Level& level) {
        switch (level.place) {
            case Place::Root: ReadRootFields(level.fields, r_); break;
            case Place::Settings: try { ReadSettingsFields(level.fields, r_.settings);
                } catch (const Refused& e) {
                    throw Refused(std::string("settings: ") + e.what());
                }
                break;
            case Place::Firmware: ReadFirmwareFields(level.fields, r_.firmware); break;
            // OperationOf runs before Keep, so an operation that is refused is neither counted nor
            // kept.
            case Place::Operation: Keep(OperationOf(level.fields)); break;
            case Place::Broadcast: broadcasts_.push_back(BroadcastOf(level.fields)); break;
            case Place::Operations:
                // Checked at the end of the list, when the count is known: three operations can
                // have the threads 0 to 2. ReplayPlatform makes a table entry for each number up
                // to the highest, so a huge one would cost memory out of proportion to the file.
                if (maxThread_ && *maxThread_ >= operations_) throw Refused("thread number out of range");
                break;
            default: break;
        }
    }

    // Thread numbers count the threads in order of first call: never as many as the operations.
    void Keep(Operation op) {
        if (!maxThread_ || op.thread > *maxThread_) maxThread_ = op.thread;
        op.broadcasts = std::move(broadcasts_);
        // A moved-from vector is valid but its content is unspecified; clearing makes it empty for
        // certain.
        broadcasts_.clear();
        // Counted whether kept or not, since the count of the first pass sizes the list of the
        // second.
        ++operations_;
        if (keep_) r_.operations.push_back(std::move(op));
    }

    Recording& r_;
    const bool keep_;
    std::vector<Level> levels_;
    std::string key_;
    std::vector<DeviceBroadcast> broadcasts_;  // of the operation being read
    size_t operations_ = 0;
    // Empty until the first operation, so that an empty list passes the thread check.
    std::optional<unsigned> maxThread_;
};

// One pass over the text.
size_t Read(const std::string& text, Recording& recording, bool keep) {
    RecordingReader reader(recording, keep);
    // By default sax_parse insists on the end of the text after the root object, so trailing
    // content is an error as well.
    json::sax_parse(text, &reader);
    return reader.Operations();
}

}  // namespace

// On failure error is set and recording stays as it was, because the result is moved into it only
// after the second pass. Exceptions of the JSON library and failed allocations are reported the
// same way as refusals.
bool FromJson(const std::string& text, Recording& recording, std::string& error) {
    try {
        size_t operations = 0;
        {
            // The first pass fills a Recording too, with arguments, settings and output. Its own
            // block frees that before the second pass starts.
            Recording checked;
            operations = Read(text, checked, false);
        }
        Recording parsed;
        // The size comes from operations that were really read, not from a number stated in the
        // file.
        parsed.operations.reserve(operations);
        Read(text, parsed, true);
        recording = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool LoadRecording(const std::string& path, Recording& recording, std::string& error) {
    std::string text, problem;
    if (!ReadRegularFile(path, RECORDING_MAX_BYTES, text, problem)) {
        error = "cannot read " + path + ": " + problem;
        return false;
    }
    // FromJson writes its message to error, and the path is then put in front of it.
    if (!FromJson(text, recording, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace kestrove::record
