// SPDX-License-Identifier: MIT
// The JSON Lines output of the device commands.
#include <map>
#include <nlohmann/json.hpp>

#include "cli/output/flushed_output.h"
#include "cli/output/json_line.h"
#include "cli/output/run_output.h"

namespace kestrove::cli {

namespace {

using nlohmann::json;

// Gives empty text as null, so that a reader does not take a missing value for a real one.
json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// What BlueZ knew of a device that did not come back; null for any other.
json BluetoothObject(const std::optional<BluetoothRecord>& record) {
    if (!record) return nullptr;
    const bluez::DeviceState& d = record->state;
    // "bonded" is null unless bondedKnown holds, so that unknown is not read as false. This json
    // type sorts its keys by name, so the order written here is not the order in the output.
    return json{{"address", d.address},
                {"name", d.name},
                {"paired", d.paired},
                {"bonded", d.bondedKnown ? json(d.bonded) : json(nullptr)},
                {"trusted", d.trusted},
                {"blocked", d.blocked},
                {"connected", d.connected},
                {"reconnect_mode", TextOrNull(d.reconnectMode)},
                {"connect_asked", record->connectAsked},
                {"connect_answer", TextOrNull(record->connectAnswer)},
                {"remedy", TextOrNull(bluez::RemedyName(record->remedy))},
                {"remedy_text", TextOrNull(bluez::RemedyText(record->remedy, d))}};
}

// Each event starts in Event with the fields they all share, gets its own fields and goes to
// Write, the one place that prints. lock_ guards both the stream and percent_, so it must not be
// held when Write is called.
class JsonOutput : public RunOutput {
public:
    explicit JsonOutput(std::FILE* out) : out_(out) {}

    void Log(const DeviceTag& device, const std::string& line) override {
        json event = Event("log", device);
        std::string text = line;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        event["line"] = text;
        Write(event);
    }
    void Status(const DeviceTag& device, const std::string& text) override {
        json event = Event("status", device);
        event["text"] = text;
        Write(event);
    }
    void Progress(const DeviceTag& device, uint32_t pos, uint32_t range) override {
        const unsigned percent = ProgressPercent(pos, range);
        {
            // This block ends before Write, which takes lock_ itself; std::mutex cannot be locked
            // twice by one thread.
            std::lock_guard<std::mutex> guard(lock_);
            // The first event of a path inserts its percent and is written. After that, with 41
            // stored, another 41 returns here, while 42, or a fall back to 0, is stored and
            // written.
            auto [it, added] = percent_.emplace(device.path, percent);
            if (!added && it->second == percent) return;  // one event per percent that changes
            it->second = percent;
        }
        json event = Event("progress", device);
        event["position"] = pos;
        event["range"] = range;
        event["percent"] = percent;
        Write(event);
    }
    void Result(const RunRecord& r) override {
        json event = Event("result", {r.path, r.address});
        event["former_version"] = TextOrNull(r.formerVersion);
        event["version"] = TextOrNull(r.version);
        event["status"] = StatusName(r.status);
        event["reason"] = ReasonCode(r.reason);
        event["exit"] = r.exit;
        event["seconds"] = r.seconds;
        event["step"] = TextOrNull(r.step);
        event["firmware_sha256"] = TextOrNull(r.firmwareSha256);
        event["bytes_left_out"] = r.bytesLeftOut;
        event["bluetooth"] = BluetoothObject(r.bluetooth);
        // The "candidates" key exists only for this reason; in any other result it is absent, not
        // null.
        if (r.reason == RunReason::AmbiguousDevice) {
            json candidates = json::array();
            for (const RunRecord& c : r.candidates)
                candidates.push_back({{"device", c.path}, {"address", TextOrNull(c.address)}});
            event["candidates"] = candidates;
        }
        Write(event);
    }
    void Summary(const std::vector<RunRecord>&) override {}

private:
    static json Event(const char* name, const DeviceTag& device) {
        // An empty path or address becomes null, but both keys are present in each event.
        return json{{"event", name}, {"device", TextOrNull(device.path)}, {"address", TextOrNull(device.address)}};
    }
    void Write(const json& event) {
        // Device texts are not always UTF-8: such bytes become U+FFFD rather than ending the output. Their
        // controls and line separators are escaped, so that each event stays one line to every reader.
        const std::string line = JsonLineSafe(event.dump(-1, ' ', false, json::error_handler_t::replace));
        // The text is complete before the lock is taken; the lock covers print and flush so that
        // events from different threads do not mix.
        std::lock_guard<std::mutex> guard(lock_);
        std::fprintf(out_, "%s\n", line.c_str());
        FlushOutput(out_);
    }

    // Not owned: nothing here closes it, so the caller must keep it open as long as this output is
    // used.
    std::FILE* out_;
    std::mutex lock_;
    // The last percent written for each device path; entries are not removed, so a later run on
    // the same path is compared with the old value.
    std::map<std::string, unsigned> percent_;
};

}  // namespace

std::unique_ptr<RunOutput> MakeJsonOutput(std::FILE* out) { return std::make_unique<JsonOutput>(out); }

}  // namespace kestrove::cli
