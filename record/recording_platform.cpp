// SPDX-License-Identifier: MIT
#include "record/recording_platform.h"

#include <atomic>

namespace kestrove::record {

using Clock = std::chrono::steady_clock;

// A shared counter gives a thread its number on the first call, and the thread_local copy returns
// it from then on. A std::thread::id would not do, as the id of an ended thread may be given to a
// new one and the log would merge the two.
uint64_t ThreadSerial() {
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t serial = next.fetch_add(1);
    return serial;
}

// ---- OperationLog ----

OperationLog::OperationLog() : start_(Clock::now()) {}

void OperationLog::Append(Operation op, Clock::time_point start) {
    // Taken before the lock, so waiting for other threads does not count towards tookUs. The place
    // in the sequence is decided by who gets the lock first.
    const Clock::time_point end = Clock::now();
    const uint64_t serial = ThreadSerial();
    std::lock_guard<std::mutex> guard(lock_);
    auto found = threads_.find(serial);
    // The size is read before the entry is added, so threads are numbered 0, 1, 2 in the order in
    // which they first append.
    if (found == threads_.end()) found = threads_.emplace(serial, static_cast<unsigned>(threads_.size())).first;
    op.thread = found->second;
    // Both times are whole microseconds: a call that begins 1500 us after the log was created and
    // ends at 2300 us gets atUs 1500 and tookUs 800.
    op.atUs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(start - start_).count());
    op.tookUs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
    operations_.push_back(std::move(op));
}

std::vector<Operation> OperationLog::Operations() const {
    std::lock_guard<std::mutex> guard(lock_);
    // The copy is complete before the guard lets go of the lock, so other threads can go on
    // appending while the caller works with it.
    return operations_;
}

size_t OperationLog::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return operations_.size();
}

// ---- RecordingPlatform ----

class RecordingPlatform::RecordingSet : public HidInterfaceSet {
public:
    RecordingSet(std::unique_ptr<HidInterfaceSet> inner, int64_t number, OperationLog& log)
        : inner_(std::move(inner)), number_(number), log_(log) {}

    EnumResult Enumerate(size_t index, std::string& path) override {
        const Clock::time_point start = Clock::now();
        const EnumResult result = inner_->Enumerate(index, path);
        Operation op;
        op.kind = OpKind::Enumerate;
        op.handle = number_;
        op.index = index;
        op.result = static_cast<int64_t>(result);
        // On any other outcome path may still hold the caller's earlier text, which must not pass
        // for an answer.
        if (result == EnumResult::Ok) op.path = path;
        log_.Append(std::move(op), start);
        return result;
    }

private:
    std::unique_ptr<HidInterfaceSet> inner_;
    const int64_t number_;
    // A plain reference that does not keep the log alive: the log has to exist for as long as the
    // set is used.
    OperationLog& log_;
};

namespace {

Operation Op(OpKind kind, int64_t handle = -1) {
    Operation op;
    op.kind = kind;
    op.handle = handle;
    return op;
}

}  // namespace

// Members are initialised in the order of their declaration, so owned_ has to stay above inner_ in
// the class; the other way round, *owned_ would be read before it is set. inner must not be null.
RecordingPlatform::RecordingPlatform(std::unique_ptr<HidPlatform> inner, std::shared_ptr<OperationLog> log)
    : owned_(std::move(inner)), inner_(*owned_), log_(std::move(log)) {}

// owned_ stays empty here, so destroying this platform leaves inner alone.
RecordingPlatform::RecordingPlatform(HidPlatform& inner, std::shared_ptr<OperationLog> log)
    : inner_(inner), log_(std::move(log)) {}

std::unique_ptr<HidInterfaceSet> RecordingPlatform::GetInterfaceSet() {
    const Clock::time_point start = Clock::now();
    std::unique_ptr<HidInterfaceSet> set = inner_.GetInterfaceSet();
    int64_t number = 0;
    if (set) {
        // Guards only the counter, so two threads never get the same number, and is not held
        // during the platform call. A failed call uses up no number and is logged with 0.
        std::lock_guard<std::mutex> guard(setLock_);
        number = nextSet_++;
    }
    Operation op = Op(OpKind::InterfaceSet);
    op.result = number;
    // Logged before the null test, so that a failed call is part of the recording too.
    log_->Append(std::move(op), start);
    if (!set) return nullptr;
    return std::make_unique<RecordingSet>(std::move(set), number, *log_);
}

HidHandle RecordingPlatform::OpenProbe(const std::string& path) {
    const Clock::time_point start = Clock::now();
    const HidHandle handle = inner_.OpenProbe(path);
    Operation op = Op(OpKind::OpenProbe);
    op.path = path;
    op.result = handle;
    log_->Append(std::move(op), start);
    return handle;
}

bool RecordingPlatform::GetAttributes(HidHandle probe, HidAttributes& attributes) {
    const Clock::time_point start = Clock::now();
    const bool ok = inner_.GetAttributes(probe, attributes);
    Operation op = Op(OpKind::GetAttributes, probe);
    op.result = ok ? 1 : 0;
    op.attributes = attributes;
    log_->Append(std::move(op), start);
    return ok;
}

CapsResult RecordingPlatform::GetCaps(HidHandle probe, HidCaps& caps) {
    const Clock::time_point start = Clock::now();
    const CapsResult result = inner_.GetCaps(probe, caps);
    Operation op = Op(OpKind::GetCaps, probe);
    op.result = static_cast<int64_t>(result);
    op.caps = caps;
    log_->Append(std::move(op), start);
    return result;
}

HidHandle RecordingPlatform::OpenReadWrite(const std::string& path) {
    const Clock::time_point start = Clock::now();
    const HidHandle handle = inner_.OpenReadWrite(path);
    Operation op = Op(OpKind::OpenReadWrite);
    op.path = path;
    op.result = handle;
    // Asked right after the failed open, before the entry is logged. A successful open keeps
    // openError at 0.
    if (handle == INVALID_HID_HANDLE) op.openError = inner_.LastOpenError();
    log_->Append(std::move(op), start);
    return handle;
}

void RecordingPlatform::Close(HidHandle handle) {
    const Clock::time_point start = Clock::now();
    inner_.Close(handle);
    log_->Append(Op(OpKind::Close, handle), start);
}

TransferResult RecordingPlatform::Write(HidHandle handle, const uint8_t* data, size_t length, uint32_t timeoutMs) {
    Operation op = Op(OpKind::Write, handle);
    op.data.assign(data, data + length);  // before the call: what was asked
    op.length = static_cast<uint32_t>(length);
    op.value = timeoutMs;
    // The clock starts after the report has been copied, so the copy is not counted as transfer
    // time.
    const Clock::time_point start = Clock::now();
    const TransferResult result = inner_.Write(handle, data, length, timeoutMs);
    op.result = static_cast<int64_t>(result);
    log_->Append(std::move(op), start);
    return result;
}

TransferResult RecordingPlatform::Read(HidHandle handle, uint8_t* data, size_t length, uint32_t timeoutMs) {
    const Clock::time_point start = Clock::now();
    const TransferResult result = inner_.Read(handle, data, length, timeoutMs);
    // ExchangeReport presets its answer buffer before reading, so a timeout that leaves the buffer
    // alone is recorded as b1 followed by 41 zero bytes.
    Operation op = Op(OpKind::Read, handle);
    op.data.assign(data, data + length);  // the buffer as the call left it, whatever the outcome
    op.length = static_cast<uint32_t>(length);
    op.value = timeoutMs;
    op.result = static_cast<int64_t>(result);
    log_->Append(std::move(op), start);
    return result;
}

bool RecordingPlatform::SetNumInputBuffers(HidHandle handle, unsigned count) {
    const Clock::time_point start = Clock::now();
    const bool ok = inner_.SetNumInputBuffers(handle, count);
    Operation op = Op(OpKind::SetNumInputBuffers, handle);
    op.value = count;
    op.result = ok ? 1 : 0;
    log_->Append(std::move(op), start);
    return ok;
}

void RecordingPlatform::Sleep(uint32_t ms) {
    const Clock::time_point start = Clock::now();
    inner_.Sleep(ms);
    Operation op = Op(OpKind::Sleep);
    // This is the time asked for, while tookUs holds the time measured: a sleep of 10 ms may show
    // 10 here and 10080 us there.
    op.value = ms;
    log_->Append(std::move(op), start);
}

int RecordingPlatform::StartNotifications() {
    const Clock::time_point start = Clock::now();
    const int fd = inner_.StartNotifications();
    Operation op = Op(OpKind::StartNotifications);
    op.result = fd;
    log_->Append(std::move(op), start);
    return fd;
}

std::vector<DeviceBroadcast> RecordingPlatform::TakeBroadcasts() {
    const Clock::time_point start = Clock::now();
    std::vector<DeviceBroadcast> broadcasts = inner_.TakeBroadcasts();
    Operation op = Op(OpKind::TakeBroadcasts);
    // A copy, because the caller still has to receive the list; moving it into the log would
    // return an empty one.
    op.broadcasts = broadcasts;
    log_->Append(std::move(op), start);
    return broadcasts;
}

}  // namespace kestrove::record
