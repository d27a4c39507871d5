// SPDX-License-Identifier: MIT
// Timed transfers of the Linux layer, on a SOCK_SEQPACKET socket pair standing in for a hidraw node:
// one end is the node as the layer sees it, the other is the device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "hid/linux/hidraw_transfer.h"
#include "hid/linux/linux_hid_platform.h"
#include "tests/support/temp_dir.h"

namespace kestrove::hidraw {
namespace {

using Bytes = std::vector<uint8_t>;

// BUFFER is 8 bytes longer than REPORT, so a transfer of REPORT bytes that writes too far shows up
// in bytes 42 to 49.
constexpr size_t REPORT = 42;    // a report with its id
constexpr size_t BUFFER = 50;    // the caller's buffer
constexpr uint32_t NO_WAIT = 0;  // limits: never more than 10 ms of real waiting in these tests
constexpr uint32_t SHORT_WAIT = 10;
constexpr uint32_t LONG_LIMIT = 60000;  // only where the transfer must end long before it

// Gives each test a fresh connected pair. SOCK_SEQPACKET keeps message borders, so one send is one
// report and one read takes one whole report, as on a hidraw node. The fixture owns both
// descriptors until a test closes one or hands it to a platform.
class SocketNode : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        node_ = fds[0];
        device_ = fds[1];
        // Only the node's end is made non-blocking; the device's end asks for it call by call with
        // MSG_DONTWAIT. The present flags are read first so that none of them is lost.
        ASSERT_EQ(::fcntl(node_, F_SETFL, ::fcntl(node_, F_GETFL) | O_NONBLOCK), 0);
    }
    void TearDown() override {
        // A test that closes node_ or gives it away must set it to -1, or this would close a
        // number that may by then belong to another file.
        if (node_ >= 0) ::close(node_);
        CloseDevice();
    }
    // May be called in the middle of a test to make the device vanish; the -1 keeps TearDown from
    // closing it a second time.
    void CloseDevice() {
        if (device_ >= 0) ::close(device_);
        device_ = -1;
    }

    // The device sends one report.
    void DeviceSends(const Bytes& report) {
        ASSERT_EQ(::send(device_, report.data(), report.size(), MSG_DONTWAIT), static_cast<ssize_t>(report.size()));
    }
    // The report the device received, or empty when none waits.
    Bytes DeviceReceives() {
        // Larger than any report sent here, since a message that does not fit the buffer would
        // lose its end without an error.
        Bytes buffer(4096);
        const ssize_t n = ::recv(device_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // An error also gives an empty result, so callers can't tell it from an empty queue.
        if (n < 0) return {};
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }
    // Fills the node's send queue until the device side takes no more.
    void FillSendQueue() {
        // A small send buffer fills after few messages.
        const int small = 4096;
        ::setsockopt(node_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // The fill 0x55 is also the first byte, which tells filler apart from requests that begin
        // with 0xB2.
        const Bytes filler(REPORT, 0x55);
        // Stops at the first send that fails; the check after it makes sure that the cause was a
        // full queue and not a broken socket.
        while (::send(node_, filler.data(), filler.size(), MSG_DONTWAIT) > 0) {}
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    }

    int node_ = -1;
    int device_ = -1;
};

// The length must be at least 1, because the id overwrites the first byte.
Bytes Report(uint8_t id, size_t length, uint8_t fill) {
    Bytes r(length, fill);
    r[0] = id;
    return r;
}

// A buffer full of a marker byte: whatever still reads 0xEE after a transfer was left alone.
Bytes Marked() { return Bytes(BUFFER, 0xEE); }

// Lets through the answers, id 0xB1. The key reports in these tests use ids 1 to 3 and so are
// filtered out.
const InputReportFilter ANSWER_ONLY = InputReportFilter::Numbered({0xB1});

// ---- Write ----------------------------------------------------------------------------------------

TEST_F(SocketNode, WriteSendsExactlyTheReport) {
    ReportStream stream(node_, ANSWER_ONLY);
    Bytes request(BUFFER, 0);
    request[0] = 0xB2;
    // Rising values make a shifted or overlong report visible: the device must get bytes 0 to 41
    // and none of 42 to 49.
    for (size_t i = 1; i < BUFFER; ++i) request[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(stream.Write(request.data(), REPORT, NO_WAIT), TransferResult::Completed);
    // The second receive must be empty, which shows that the report went out as one message and
    // only once.
    EXPECT_EQ(DeviceReceives(), Bytes(request.begin(), request.begin() + REPORT));
    EXPECT_TRUE(DeviceReceives().empty());
}

TEST_F(SocketNode, WriteTimesOutWhenTheNodeTakesNothing) {
    FillSendQueue();
    ReportStream stream(node_, ANSWER_ONLY);
    const Bytes request = Report(0xB2, REPORT, 0x01);
    // Without waiting and with a short wait, a full queue must end as a time-out and not as a
    // failure, since the device is still there.
    for (uint32_t limit : {NO_WAIT, SHORT_WAIT})
        EXPECT_EQ(stream.Write(request.data(), REPORT, limit), TransferResult::TimedOut) << limit;
    // Nothing of ours is left queued: the device drains only the filler.
    for (Bytes got = DeviceReceives(); !got.empty(); got = DeviceReceives()) ASSERT_EQ(got[0], 0x55);
}

TEST_F(SocketNode, WriteToAVanishedDeviceFailsAtOnce) {
    CloseDevice();
    ReportStream stream(node_, ANSWER_ONLY);
    const Bytes request = Report(0xB2, REPORT, 0);
    // With a limit of a minute, a write that waited for room instead of noticing the lost peer
    // would hold up the test.
    EXPECT_EQ(stream.Write(request.data(), REPORT, LONG_LIMIT), TransferResult::Failed);
}

TEST_F(SocketNode, WriteOnAClosedDescriptorFails) {
    ReportStream stream(node_, ANSWER_ONLY);
    ::close(node_);
    // Keeps TearDown from closing the number again; the stream still holds the old number and must
    // report the failure of its use.
    node_ = -1;
    const Bytes request = Report(0xB2, REPORT, 0);
    EXPECT_EQ(stream.Write(request.data(), REPORT, LONG_LIMIT), TransferResult::Failed);
}

// ---- Read -----------------------------------------------------------------------------------------

TEST_F(SocketNode, ReadDeliversTheAnswer) {
    ReportStream stream(node_, ANSWER_ONLY);
    const Bytes answer = Report(0xB1, REPORT, 0x33);
    DeviceSends(answer);
    Bytes buffer = Marked();
    EXPECT_EQ(stream.Read(buffer.data(), REPORT, NO_WAIT), TransferResult::Completed);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + REPORT), answer);
    // The 8 bytes behind the requested length must keep the marker.
    EXPECT_EQ(Bytes(buffer.begin() + REPORT, buffer.end()), Bytes(BUFFER - REPORT, 0xEE));
}

TEST_F(SocketNode, ReadTimesOutAndLeavesTheBufferAlone) {
    ReportStream stream(node_, ANSWER_ONLY);
    // A new marked buffer for each limit, so a write by either read is seen by itself.
    for (uint32_t limit : {NO_WAIT, SHORT_WAIT}) {
        Bytes buffer = Marked();
        EXPECT_EQ(stream.Read(buffer.data(), REPORT, limit), TransferResult::TimedOut);
        EXPECT_EQ(buffer, Marked());
    }
}

TEST_F(SocketNode, AKeyPressIsNeverTakenForTheAnswer) {
    ReportStream stream(node_, ANSWER_ONLY);
    // Key reports of the keyboard collection (id 1), then the answer.
    DeviceSends(Report(0x01, 9, 0x04));
    // Two key reports ahead of the answer make one read go past more than one foreign report.
    DeviceSends(Report(0x01, 9, 0x00));
    const Bytes answer = Report(0xB1, REPORT, 0x21);
    DeviceSends(answer);
    Bytes buffer = Marked();
    EXPECT_EQ(stream.Read(buffer.data(), REPORT, SHORT_WAIT), TransferResult::Completed);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + REPORT), answer);
    // Only key reports within the limit: a time-out, the buffer untouched.
    DeviceSends(Report(0x01, 9, 0x05));
    // Marked again, because the buffer still holds the answer from the read before.
    buffer = Marked();
    for (uint32_t limit : {NO_WAIT, SHORT_WAIT})
        EXPECT_EQ(stream.Read(buffer.data(), REPORT, limit), TransferResult::TimedOut);
    // Checked after both reads: a discarded report must not leave its bytes in the caller's buffer
    // on the way.
    EXPECT_EQ(buffer, Marked());
}

TEST_F(SocketNode, ManyKeyReportsAheadOfTheAnswerAreAllDiscarded) {
    ReportStream stream(node_, InputReportFilter::Numbered({0xB1, 0xB3}));
    // The ids run 1, 2, 3, 1 and so on, none of them in the filter. A hundred reports are more
    // than the 64 that a stream keeps by default, so discarded ones must not use up that space.
    for (int i = 0; i < 100; ++i) DeviceSends(Report(static_cast<uint8_t>(1 + i % 3), 9, static_cast<uint8_t>(i)));
    const Bytes answer = Report(0xB1, REPORT, 0x7A);
    DeviceSends(answer);
    Bytes buffer = Marked();
    EXPECT_EQ(stream.Read(buffer.data(), REPORT, LONG_LIMIT), TransferResult::Completed);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + REPORT), answer);
}

TEST_F(SocketNode, AnyIdOfTheCollectionPasses) {
    ReportStream stream(node_, InputReportFilter::Numbered({0xB1, 0xB3}));
    // 0xB3 is sent first though the filter names 0xB1 first: reports come out in the order of
    // arrival, not in that of the filter.
    DeviceSends(Report(0xB3, REPORT, 0x01));
    DeviceSends(Report(0xB1, REPORT, 0x02));
    Bytes buffer = Marked();
    ASSERT_EQ(stream.Read(buffer.data(), REPORT, NO_WAIT), TransferResult::Completed);
    EXPECT_EQ(buffer[0], 0xB3);
    ASSERT_EQ(stream.Read(buffer.data(), REPORT, NO_WAIT), TransferResult::Completed);
    EXPECT_EQ(buffer[0], 0xB1);
}

TEST_F(SocketNode, ACollectionWithoutIdsGetsTheZeroIdByteInFront) {
    ReportStream stream(node_, InputReportFilter::Unnumbered());
    // One byte less than REPORT, as a device without ids sends data only; the layer's zero byte
    // brings the 41 bytes to 42.
    Bytes data(REPORT - 1);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    DeviceSends(data);
    Bytes buffer = Marked();
    EXPECT_EQ(stream.Read(buffer.data(), REPORT, NO_WAIT), TransferResult::Completed);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + REPORT), data);
    // The added byte must count towards the requested length, or the data would end one byte too
    // far, here.
    EXPECT_EQ(buffer[REPORT], 0xEE);
}

// The id byte counts in the length. Unnumbered {7, 8} becomes 0, 7, 8 and 39 zeros; 64 unnumbered
// bytes become a 0 and the first 41 of them, while a numbered report of 64 keeps its first 42, id
// included.
TEST_F(SocketNode, ShortReportsAreZeroFilledLongOnesCut) {
    struct Case {
        bool numbered;
        Bytes sent;
        Bytes expected;  // the first REPORT bytes of the buffer
    } cases[] = {
        {true,
         {0xB1, 1, 2, 3},
         [] {
             Bytes b(REPORT, 0);
             b[0] = 0xB1;
             b[1] = 1;
             b[2] = 2;
             b[3] = 3;
             return b;
         }()},
        {false,
         {7, 8},
         [] {
             Bytes b(REPORT, 0);
             b[1] = 7;
             b[2] = 8;
             return b;
         }()},
        {true, Report(0xB1, 64, 0x44), Report(0xB1, REPORT, 0x44)},
        {false, Bytes(64, 0x45),
         [] {
             Bytes b(REPORT, 0x45);
             b[0] = 0;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        ReportStream stream(node_, c.numbered ? ANSWER_ONLY : InputReportFilter::Unnumbered());
        // The cases share one socket pair, but each reads the one report it sent, so nothing is
        // carried over to the next.
        DeviceSends(c.sent);
        Bytes buffer = Marked();
        ASSERT_EQ(stream.Read(buffer.data(), REPORT, NO_WAIT), TransferResult::Completed);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + REPORT), c.expected) << c.sent.size();
        // The tail matters most for the reports of 64 bytes, which would overrun even the whole
        // buffer if they were not cut.
        EXPECT_EQ(Bytes(buffer.begin() + REPORT, buffer.end()), Bytes(BUFFER - REPORT, 0xEE));
    }
}

TEST_F(SocketNode, ReadFromAVanishedDeviceFailsAtOnce) {
    ReportStream stream(node_, ANSWER_ONLY);
    // Closing the peer ends the connection with nothing queued, so the read has only the hang-up
    // to go by.
    CloseDevice();
    Bytes buffer = Marked();
    EXPECT_EQ(stream.Read(buffer.data(), REPORT, LONG_LIMIT), TransferResult::Failed);
    EXPECT_EQ(buffer, Marked());
}

// The queued key report makes the node readable although no answer can follow. The read must
// discard it, go on to the end of the connection and fail there, not wait out the limit.
TEST_F(SocketNode, ADeviceThatGoesWithKeyReportsQueuedFailsAtOnce) {
    ReportStream stream(node_, ANSWER_ONLY);
    DeviceSends(Report(0x01, 9, 0x04));
    CloseDevice();
    Bytes buffer = Marked();
    EXPECT_EQ(stream.Read(buffer.data(), REPORT, LONG_LIMIT), TransferResult::Failed);
    EXPECT_EQ(buffer, Marked());
}

// Closing the device does not throw away what it had sent. A read must therefore empty the queue
// before it takes the hang-up as a failure, or the last answer would be lost.
TEST_F(SocketNode, AnAnswerSentJustBeforeTheDeviceWentIsStillRead) {
    ReportStream stream(node_, ANSWER_ONLY);
    DeviceSends(Report(0x01, 9, 0x04));
    const Bytes answer = Report(0xB1, REPORT, 0x01);
    DeviceSends(answer);
    CloseDevice();
    Bytes buffer = Marked();
    EXPECT_EQ(stream.Read(buffer.data(), REPORT, LONG_LIMIT), TransferResult::Completed);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + REPORT), answer);
    // Nothing is left: the next read fails at once.
    EXPECT_EQ(stream.Read(buffer.data(), REPORT, LONG_LIMIT), TransferResult::Failed);
}

// ---- Behind another collection's traffic -----------------------------------------------------------

// The kernel's queue of one open hidraw file: at most 64 reports for all collections, and a report that
// finds it full is dropped. How many wait is told by the bytes the node has not read yet.
class KernelQueue {
public:
    // Borrows both descriptors and closes neither. It mirrors what is queued from its own sends,
    // so reports sent past it, as with DeviceSends, would make the count wrong.
    KernelQueue(int node, int device) : node_(node), device_(device) {}

    // Works out the number of waiting reports from the unread bytes, dropping the oldest sizes
    // until the sum fits. With three reports of 9 bytes sent and 18 bytes unread, one has been
    // read and 2 wait.
    size_t Waiting() {
        int bytes = 0;
        // If the question fails the queue counts as full, so Deliver refuses the report.
        if (::ioctl(node_, SIOCINQ, &bytes) != 0) return CAPACITY;
        // The node reads whole reports from the front.
        while (queuedBytes_ > static_cast<size_t>(bytes)) {
            // The sum and the list change together here and in Deliver; queuedBytes_ must stay the
            // total of sizes_.
            queuedBytes_ -= sizes_.front();
            sizes_.pop_front();
        }
        return sizes_.size();
    }
    // False: dropped.
    bool Deliver(const Bytes& report) {
        // The limit is kept here because the socket itself counts bytes, not 64 reports.
        if (Waiting() >= CAPACITY) return false;
        if (::send(device_, report.data(), report.size(), MSG_DONTWAIT) != static_cast<ssize_t>(report.size()))
            return false;
        // Noted only after the whole report was sent, so a failed send leaves the mirror as it
        // was.
        sizes_.push_back(report.size());
        queuedBytes_ += report.size();
        return true;
    }
    // A report that arrives once the host has made room; dropped when it has not within seconds.
    bool DeliverWhenRoom(const Bytes& report) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Tries about once a millisecond. The callers are not inside a Read meanwhile, so room can
        // only come from the stream emptying the node by itself.
        while (!Deliver(report)) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            ::poll(nullptr, 0, 1);
        }
        return true;
    }
    // The result of Deliver is ignored on purpose: with a full queue most of these key reports may
    // be dropped, as they would be in the kernel.
    void Flood(int reports) {
        for (int i = 0; i < reports; ++i) Deliver(Report(0x01, 9, static_cast<uint8_t>(i)));
    }

private:
    static constexpr size_t CAPACITY = 64;
    int node_, device_;
    std::deque<size_t> sizes_;
    // The sum of sizes_, in bytes.
    size_t queuedBytes_ = 0;
};

// The node is full of key reports before the request goes out, and more follow behind the answer.
// The answer gets in only if the stream goes on taking reports off the node between Write and
// Read.
TEST_F(SocketNode, AnAnswerIsNotPushedOutByAFloodOnAnotherCollection) {
    ReportStream stream(node_, ANSWER_ONLY);
    KernelQueue kernel(node_, device_);
    kernel.Flood(500);
    const Bytes request = Report(0xB2, REPORT, 0x10);
    ASSERT_EQ(stream.Write(request.data(), REPORT, NO_WAIT), TransferResult::Completed);
    // The device has the request before it answers, as in a real exchange.
    ASSERT_EQ(DeviceReceives(), request);
    const Bytes answer = Report(0xB1, REPORT, 0x20);
    EXPECT_TRUE(kernel.DeliverWhenRoom(answer)) << "the node was left full of key reports";
    kernel.Flood(500);
    Bytes buffer = Marked();
    ASSERT_EQ(stream.Read(buffer.data(), REPORT, SHORT_WAIT), TransferResult::Completed);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + REPORT), answer);
    // The first flood gets at least 64 reports into the empty queue, all ahead of the answer, so
    // at least that many were thrown away to reach it.
    EXPECT_GE(stream.InputCounts().discarded, 64u);
}

// An answer that misses its time-out is not lost and not skipped: it is delivered by a later read,
// ahead of the next answer. Telling a stale answer from a fresh one is left to the caller.
TEST_F(SocketNode, ALateAnswerWaitsForTheNextExchangeThroughAFlood) {
    ReportStream stream(node_, ANSWER_ONLY);
    KernelQueue kernel(node_, device_);
    const Bytes first = Report(0xB2, REPORT, 0x01);
    ASSERT_EQ(stream.Write(first.data(), REPORT, NO_WAIT), TransferResult::Completed);
    Bytes buffer = Marked();
    // No time to wait and no answer yet, so the first exchange ends without one.
    ASSERT_EQ(stream.Read(buffer.data(), REPORT, NO_WAIT), TransferResult::TimedOut);
    // Between the exchanges nobody reads: keys fill the node, then the late answer comes.
    kernel.Flood(500);
    // The fill differs from the 0x0B of the second answer, so the two can be told apart when read.
    const Bytes late = Report(0xB1, REPORT, 0x0A);
    EXPECT_TRUE(kernel.DeliverWhenRoom(late));
    kernel.Flood(500);

    const Bytes second = Report(0xB2, REPORT, 0x02);
    ASSERT_EQ(stream.Write(second.data(), REPORT, NO_WAIT), TransferResult::Completed);
    const Bytes answer = Report(0xB1, REPORT, 0x0B);
    EXPECT_TRUE(kernel.DeliverWhenRoom(answer));
    // Both must come out, in the order of arrival, although floods came before and after the late
    // one.
    for (const Bytes& expected : {late, answer}) {
        ASSERT_EQ(stream.Read(buffer.data(), REPORT, SHORT_WAIT), TransferResult::Completed);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + REPORT), expected);
    }
    // Neither answer is delivered twice, and no key report passes as one.
    EXPECT_EQ(stream.Read(buffer.data(), REPORT, NO_WAIT), TransferResult::TimedOut);
}

TEST_F(SocketNode, TheCollectionsQueueKeepsItsNewestReports) {
    struct Case {
        size_t limit;  // 0: the default
        // How many of the 70 reports can still be read. With limit 8 these are numbers 62 to 69
        // and 62 are dropped; the default keeps 6 to 69 and drops 6; a limit of 100 keeps all 70.
        size_t kept;
    } cases[] = {{0, 64}, {8, 8}, {1, 1}, {100, 70}};
    for (const auto& c : cases) {
        ReportStream stream(node_, ANSWER_ONLY);
        // A case with 0 never calls this, which leaves the default of 64 in force.
        if (c.limit) stream.SetInputLimit(c.limit);
        KernelQueue kernel(node_, device_);
        for (int i = 0; i < 70; ++i) {
            // Each report carries its number as fill, so the reads below can tell which ones
            // survived.
            ASSERT_TRUE(kernel.DeliverWhenRoom(Report(0xB1, REPORT, static_cast<uint8_t>(i))));
            // Up to three key reports follow each answer, so the node would fill up long before
            // the 70th unless it is emptied without a Read.
            kernel.Flood(3);
        }
        Bytes buffer = Marked();
        // Reading starts at the oldest report kept, number 70 - kept, since the oldest are the
        // ones given up.
        for (size_t i = 70 - c.kept; i < 70; ++i) {
            ASSERT_EQ(stream.Read(buffer.data(), REPORT, NO_WAIT), TransferResult::Completed) << c.limit;
            EXPECT_EQ(buffer[1], i) << c.limit;
        }
        EXPECT_EQ(stream.Read(buffer.data(), REPORT, NO_WAIT), TransferResult::TimedOut) << c.limit;
        // Only reports of this collection that were pushed out count as dropped; the key reports
        // must not appear in this number.
        EXPECT_EQ(stream.InputCounts().dropped, 70 - c.kept) << c.limit;
    }
}

TEST(InputReportFilterTest, FollowsTheCollection) {
    HidCollectionInfo keyboard;
    keyboard.inputReportIds = {1, 4};
    // Id 9 is an output id only, so the loop over all ids shows that the filter looks at input ids
    // alone.
    keyboard.outputReportIds = {1, 9};
    const InputReportFilter numbered = InputReportFilter::ForCollection(keyboard, true);
    EXPECT_TRUE(numbered.IsNumbered());
    for (int id = 0; id < 256; ++id) EXPECT_EQ(numbered.Accepts(uint8_t(id)), id == 1 || id == 4) << id;

    HidCollectionInfo plain;
    // Id 0 stands for reports without an id; the filter is then unnumbered and accepts it.
    plain.inputReportIds = {0};
    const InputReportFilter unnumbered = InputReportFilter::ForCollection(plain, false);
    EXPECT_FALSE(unnumbered.IsNumbered());
    EXPECT_TRUE(unnumbered.Accepts(0));

    // A collection without input reports takes none.
    HidCollectionInfo outputOnly;
    outputOnly.outputReportIds = {0};
    const InputReportFilter none = InputReportFilter::ForCollection(outputOnly, false);
    // With no input ids even 0 is refused, although the collection has 0 as an output id.
    for (int id = 0; id < 256; ++id) EXPECT_FALSE(none.Accepts(uint8_t(id))) << id;
}

// ---- Through the platform's handles ---------------------------------------------------------------

HidCollectionInfo CommandCollection() {
    // The collection used with platform handles: reports of 42 bytes with the id, the same as
    // REPORT, answers as 0xB1 and requests as 0xB2.
    HidCollectionInfo c;
    c.usagePage = 0xFF00;
    c.usage = 0x0001;
    c.inputReportByteLength = 42;
    c.outputReportByteLength = 42;
    c.inputReportIds = {0xB1};
    c.outputReportIds = {0xB2};
    return c;
}

TEST_F(SocketNode, PlatformHandleExchangesAndCloses) {
    LinuxHidPlatform platform;
    // The number is kept so that the test can ask after Close whether the descriptor is still
    // open.
    const int fd = node_;
    node_ = -1;  // the platform owns it now
    const HidHandle handle = platform.AdoptReadWrite(fd, CommandCollection(), true);
    ASSERT_NE(handle, INVALID_HID_HANDLE);

    HidCaps caps;
    ASSERT_EQ(platform.GetCaps(handle, caps), CapsResult::Ok);
    EXPECT_EQ(caps.UsagePage, 0xFF00);
    EXPECT_EQ(caps.Usage, 0x0001);
    EXPECT_EQ(caps.InputReportByteLength, 42);
    EXPECT_EQ(caps.OutputReportByteLength, 42);
    EXPECT_TRUE(platform.SetNumInputBuffers(handle, 64));
    // A queue for no reports is refused, and the handle goes on working with the earlier setting.
    EXPECT_FALSE(platform.SetNumInputBuffers(handle, 0));

    const Bytes request = Report(0xB2, REPORT, 0x10);
    EXPECT_EQ(platform.Write(handle, request.data(), REPORT, NO_WAIT), TransferResult::Completed);
    EXPECT_EQ(DeviceReceives(), request);
    // The platform has to build its filter from the collection's input ids; a key report with id 1
    // in front of the answer shows that it does.
    DeviceSends(Report(0x01, 9, 0x04));
    const Bytes answer = Report(0xB1, REPORT, 0x20);
    DeviceSends(answer);
    Bytes buffer = Marked();
    EXPECT_EQ(platform.Read(handle, buffer.data(), REPORT, SHORT_WAIT), TransferResult::Completed);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + REPORT), answer);

    // The check below can tell that the descriptor is closed only as long as nothing opens a file
    // in between, which could be given the same number.
    platform.Close(handle);
    // Closed: the descriptor is gone, and the handle does nothing any more.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_FALSE(platform.SetNumInputBuffers(handle, 64));
    EXPECT_EQ(platform.Write(handle, request.data(), REPORT, NO_WAIT), TransferResult::Failed);
    EXPECT_EQ(platform.Read(handle, buffer.data(), REPORT, NO_WAIT), TransferResult::Failed);
    platform.Close(handle);  // twice: harmless
}

TEST_F(SocketNode, PlatformHandleOfAVanishedDeviceFails) {
    LinuxHidPlatform platform;
    const HidHandle handle = platform.AdoptReadWrite(node_, CommandCollection(), true);
    // The platform owns the descriptor from the adoption on, so the fixture must not close it too.
    node_ = -1;
    CloseDevice();
    const Bytes request = Report(0xB2, REPORT, 0x10);
    Bytes buffer = Marked();
    // A lost device fails the transfers but does not close the handle: its owner still has to call
    // Close.
    EXPECT_EQ(platform.Write(handle, request.data(), REPORT, LONG_LIMIT), TransferResult::Failed);
    EXPECT_EQ(platform.Read(handle, buffer.data(), REPORT, LONG_LIMIT), TransferResult::Failed);
    EXPECT_TRUE(platform.SetNumInputBuffers(handle, 64));  // still open until closed
    platform.Close(handle);
}

TEST(LinuxPlatformHandles, DistinctHandlesNeverInvalid) {
    LinuxHidPlatform platform;
    std::vector<HidHandle> handles;
    for (int i = 0; i < 5; ++i) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        ::close(fds[1]);
        // The handles all stay open until the end of the comparison, so none of them could have
        // been given out again.
        handles.push_back(platform.AdoptReadWrite(fds[0], CommandCollection(), true));
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        // Being above 0 sets them apart from the value 0, which other tests use as an unknown
        // handle.
        EXPECT_GT(handles[i], 0);
        for (size_t j = 0; j < i; ++j) EXPECT_NE(handles[i], handles[j]);
    }
    for (HidHandle h : handles) platform.Close(h);
    // A negative descriptor, such as a failed open returns, gives no handle.
    EXPECT_EQ(platform.AdoptReadWrite(-1, CommandCollection(), true), INVALID_HID_HANDLE);
}

TEST_F(SocketNode, ClosingAHandleDuringARead) {
    // The read that already holds the handle keeps its descriptor until it ends; one that comes after
    // the close fails. Either way nothing is used after it is gone (sanitizer build) and nothing hangs.
    LinuxHidPlatform platform;
    const HidHandle handle = platform.AdoptReadWrite(node_, CommandCollection(), true);
    node_ = -1;
    // Starts as a value that neither order of events may leave behind, so a reader that never
    // stored a result would be noticed.
    TransferResult result = TransferResult::TimedOut;
    Bytes buffer = Marked();
    // The reader may get to the handle before or after the Close below. The test forces neither
    // order and accepts the proper outcome of both.
    std::thread reader([&] { result = platform.Read(handle, buffer.data(), REPORT, LONG_LIMIT); });
    platform.Close(handle);
    // MSG_NOSIGNAL is needed on the send, because writing to a closed peer would otherwise raise
    // SIGPIPE and end the test program.
    const Bytes answer = Report(0xB1, REPORT, 0x61);
    ::send(device_, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);  // fails if the node is closed
    // Without this, a reader that got no answer would stay for the whole minute of its limit.
    CloseDevice();  // a reader still waiting sees the device go
    // The result and the buffer belong to the reader until it has been joined.
    reader.join();
    if (result == TransferResult::Completed)
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + REPORT), answer);
    else
        EXPECT_EQ(result, TransferResult::Failed);
}

TEST(LinuxPlatformHandles, OpenAndCloseFromSeveralThreads) {
    LinuxHidPlatform platform;
    std::vector<std::thread> threads;
    // One list per thread, made before the threads start, so they can add to their own without a
    // lock.
    std::vector<std::vector<HidHandle>> seen(4);
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&platform, &seen, t] {
            for (int i = 0; i < 200; ++i) {
                int fds[2];
                if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
                ::close(fds[1]);
                const HidHandle h = platform.AdoptReadWrite(fds[0], CommandCollection(), true);
                // Added in every round, which makes the position in the list equal to i; the check
                // after the join relies on it.
                seen[t].push_back(h);
                platform.SetNumInputBuffers(h, 64);
                // Odd rounds close their handle and even rounds leave it open, so numbers are
                // given out while others are let go.
                if (i % 2) platform.Close(h);
            }
        });
    for (auto& th : threads) th.join();
    // Handles still open are all distinct.
    std::set<HidHandle> open;
    // Steps by two to visit the handles of the even rounds, the ones never closed.
    for (const auto& list : seen)
        for (size_t i = 0; i < list.size(); i += 2) {
            EXPECT_TRUE(platform.SetNumInputBuffers(list[i], 64));
            EXPECT_TRUE(open.insert(list[i]).second) << list[i];
        }
    // Four threads with 100 open handles each; fewer would mean that a number was given out twice
    // or that a round failed.
    EXPECT_EQ(open.size(), 400u);
}

// ---- One program at a time ------------------------------------------------------------------------

TEST(NodeLockTest, OneProgramAtATimeHasTheDevice) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    // An ordinary file can stand for the node because AdoptReadWrite is given an open descriptor;
    // OpenReadWrite would refuse the file.
    const std::string node = dir.Write("hidraw0", "");
    // Every call opens the file anew, so each handle has a descriptor of its own, as it would with
    // separate programs.
    const auto open = [&] { return ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); };
    // Both live in this one process and still have to shut each other out, so the lock must belong
    // to the platform object and not to the process.
    LinuxHidPlatform window, cli;  // two programs: each opens the node for itself

    const HidHandle first = window.AdoptReadWrite(open(), CommandCollection(), true);
    ASSERT_NE(first, INVALID_HID_HANDLE);
    EXPECT_EQ(window.LastOpenError(), 0);
    // The same program opens it again (a new working handle before the old one is let go).
    const HidHandle replacing = window.AdoptReadWrite(open(), CommandCollection(), true);
    // Two handles of one platform share its hold on the node instead of getting in each other's
    // way.
    ASSERT_NE(replacing, INVALID_HID_HANDLE);

    EXPECT_EQ(cli.AdoptReadWrite(open(), CommandCollection(), true), INVALID_HID_HANDLE);
    EXPECT_EQ(cli.LastOpenError(), EBUSY);
    // Leaves one of two handles open; the node may be let go only with the last of them.
    window.Close(first);
    EXPECT_EQ(cli.AdoptReadWrite(open(), CommandCollection(), true), INVALID_HID_HANDLE)
        << "held while any handle of the program stays open";
    window.Close(replacing);

    const HidHandle second = cli.AdoptReadWrite(open(), CommandCollection(), true);
    EXPECT_NE(second, INVALID_HID_HANDLE) << "free once the first program let go";
    // A successful open sets the error back to 0, so the EBUSY from before does not linger.
    EXPECT_EQ(cli.LastOpenError(), 0);
    // The same with the roles changed: the first program gets no right to return while the other
    // has the node.
    EXPECT_EQ(window.AdoptReadWrite(open(), CommandCollection(), true), INVALID_HID_HANDLE);
    EXPECT_EQ(window.LastOpenError(), EBUSY);
    cli.Close(second);
}

}  // namespace
}  // namespace kestrove::hidraw

namespace kestrove::hidraw {
namespace {

TEST(NodeLockTest, AProgramsOwnOpensAndClosesOnSeveralThreadsNeverFindItBusy) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string node = dir.Write("hidraw0", "");
    LinuxHidPlatform platform;
    std::vector<std::thread> threads;
    // One place per thread, so no lock is needed. busy counts the failures with EBUSY and failed
    // counts all of them, which tells a lock problem from another error.
    std::vector<int> busy(4, 0), failed(4, 0);
    // Each thread opens and closes its own handles on the one node: the lock is let go and taken again
    // all the time while the other threads do the same.
    for (size_t t = 0; t < busy.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                const HidHandle handle =
                    platform.AdoptReadWrite(::open(node.c_str(), O_RDWR | O_CLOEXEC), CommandCollection(), true);
                if (handle == INVALID_HID_HANDLE) {
                    ++failed[t];
                    // Read on the thread that made the attempt, because the error is kept per
                    // thread.
                    if (platform.LastOpenError() == EBUSY) ++busy[t];
                    continue;
                }
                platform.Close(handle);
            }
        });
    // The counts may be read only after all threads have ended.
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < busy.size(); ++t) {
        EXPECT_EQ(busy[t], 0) << "thread " << t;
        EXPECT_EQ(failed[t], 0) << "thread " << t;
    }
    // All closed: another program takes the node.
    LinuxHidPlatform other;
    // Succeeds only if the last Close gave up the lock, however the closes of the four threads
    // were interleaved.
    const HidHandle next = other.AdoptReadWrite(::open(node.c_str(), O_RDWR | O_CLOEXEC), CommandCollection(), true);
    EXPECT_NE(next, INVALID_HID_HANDLE);
    other.Close(next);
}

TEST(NodeLockTest, LetGoWhenTheProgramsPlatformGoesWithHandlesOpen) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string node = dir.Write("hidraw0", "");
    const auto open = [&] { return ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); };
    LinuxHidPlatform cli;
    {
        // The inner block ends this platform while its two handles are open, so its destructor has
        // to let go of the node.
        LinuxHidPlatform window;
        ASSERT_NE(window.AdoptReadWrite(open(), CommandCollection(), true), INVALID_HID_HANDLE);
        ASSERT_NE(window.AdoptReadWrite(open(), CommandCollection(), true), INVALID_HID_HANDLE);
        // Shows that the node really was held; otherwise the success after the block would prove
        // nothing.
        EXPECT_EQ(cli.AdoptReadWrite(open(), CommandCollection(), true), INVALID_HID_HANDLE);
        EXPECT_EQ(cli.LastOpenError(), EBUSY);
    }  // never closed one by one
    const HidHandle after = cli.AdoptReadWrite(open(), CommandCollection(), true);
    EXPECT_NE(after, INVALID_HID_HANDLE);
    EXPECT_EQ(cli.LastOpenError(), 0);
    cli.Close(after);
}

TEST(LinuxPlatformOpenErrors, AReadWriteOpenSaysWhyItFailed) {
    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string file = dir.Write("hidraw0", "");
    LinuxHidPlatform platform;
    // The ends of the three paths are chosen so that each fails at a different step: the text
    // can't be parsed, the node can't be found, or the file found is no device.
    const std::vector<std::pair<std::string, int>> cases = {
        {dir.File("gone") + "#HID#vid_0a5c&pid_4502&col02", ENOENT},  // the node went away
        {file + "#HID#vid_0a5c&pid_4502&col02", ENODEV},              // not a device node
        {"not a path", EINVAL},
    };
    for (const auto& [path, error] : cases) {
        EXPECT_EQ(platform.OpenReadWrite(path), INVALID_HID_HANDLE) << path;
        // The error has to be asked for right after the failed open, before another open on this
        // thread replaces it.
        EXPECT_EQ(platform.LastOpenError(), error) << path;
    }
    // Per thread: another thread's failure is not this one's.
    std::thread([&] { EXPECT_EQ(platform.LastOpenError(), 0); }).join();
    EXPECT_EQ(platform.AdoptReadWrite(-1, CommandCollection(), true), INVALID_HID_HANDLE);
    // Replaces the EINVAL left by the last path above, so adopting a descriptor records its
    // failures in the same place as opening a path.
    EXPECT_EQ(platform.LastOpenError(), EBADF);
}

}  // namespace
}  // namespace kestrove::hidraw
