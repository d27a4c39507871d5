// SPDX-License-Identifier: MIT
// kestrove-bt-peripheral's ATT server without a controller: each request's answer on a small table,
// the MTU's exchange and its effect on reads and notifications, long reads in pieces, and notifications
// only while the client has them enabled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kestrove-bt-peripheral/att_server.h"

namespace kestrove::btperipheral {
namespace {

using Bytes = std::vector<uint8_t>;

// 1 service 0x1800: 2/3 a name "Kes" (read)
// 4 service 0x1812: 5/6 a 60-byte value 0..59 (read); 7/8/9 a report (read, notify) with its
// configuration, 10 its reference; 11/12 a report (read, write, write without response), 13 its
// reference; 14/15 a control point (write without response only).
struct Table {
    AttDatabase database;
    // Values taken by both write callbacks, in order of arrival, whichever handle they were
    // written to.
    std::vector<Bytes> written;
    Bytes input{0x11, 0x22};
    Bytes longValue;

    // Handles follow the order of these calls: one for a service, two for a characteristic
    // (declaration, then value), one more for the configuration if it notifies, and one for a
    // descriptor. The tests use the numbers literally, so an insertion here shifts all later
    // handles. The callbacks capture this, so a Table has to stay where it was built.
    Table() {
        for (int i = 0; i < 60; ++i) longValue.push_back(uint8_t(i));
        database.AddService(0x1800);
        database.AddCharacteristic(0x2A00, PROP_READ, [] { return Bytes{'K', 'e', 's'}; });
        database.AddService(0x1812);
        database.AddCharacteristic(0x2A4B, PROP_READ, [this] { return longValue; });
        // PROP_NOTIFY is what adds the configuration at handle 9, which pushes the reference that
        // follows to 10.
        database.AddCharacteristic(0x2A4D, PROP_READ | PROP_NOTIFY, [this] { return input; });
        database.AddDescriptor(0x2908, {0xB1, 0x01});
        database.AddCharacteristic(
            0x2A4D, PROP_READ | PROP_WRITE | PROP_WRITE_WITHOUT_RESPONSE, [] { return Bytes{}; },
            [this](const Bytes& v) { written.push_back(v); });
        database.AddDescriptor(0x2908, {0xB2, 0x02});
        // The read callback is empty because the value is write-only; a read of handle 15 is
        // answered with error 0x02 instead.
        database.AddCharacteristic(0x2A4C, PROP_WRITE_WITHOUT_RESPONSE, {},
                                   [this](const Bytes& v) { written.push_back(v); });
    }
};

// An empty answer means that the server sends nothing back.
struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
};

// The Bluetooth base UUID with a 16-bit UUID in it, least significant byte first.
Bytes Uuid128(uint16_t uuid) {
    // The short UUID sits in bytes 12 and 13, low byte first: 0x2A00 becomes 0x00, 0x2A.
    return {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, uint8_t(uuid), uint8_t(uuid >> 8),
            0x00, 0x00};
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Handles and UUIDs travel low byte first. An error answer is 0x01, the request's opcode, a handle
// and a code: reading handle 15 gives 01 0A 0F 00 02. The handle is usually the one asked for or
// the start of the range, but a read by type names the value it failed on, and a malformed or
// unsupported request gets 0.
TEST(AttServer, EachRequestGetsItsAnswerAtTheDefaultMtu) {
    // The characteristics answer shows the size limit: 2 header bytes and three entries of 7 make
    // exactly 23, so the one declared at handle 14 needs a second request starting at 12. Opcodes
    // with bit 0x40 set are commands, which is why 0x52, 0x7F and 0xD2 get no answer even when
    // refused or unknown.
    const std::vector<Case> cases = {
        {"primary services",
         {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28},
         {0x11, 0x06, 0x01, 0x00, 0x03, 0x00, 0x00, 0x18, 0x04, 0x00, 0x0F, 0x00, 0x12, 0x18}},
        {"no service after the last", {0x10, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0x28}, {0x01, 0x10, 0x10, 0x00, 0x0A}},
        {"grouping by a type that is not a service",
         {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28},
         {0x01, 0x10, 0x01, 0x00, 0x10}},
        {"characteristics: as many as fit in 23 bytes",
         {0x08, 0x04, 0x00, 0x0F, 0x00, 0x03, 0x28},
         {0x09, 0x07, 0x05, 0x00, 0x02, 0x06, 0x00, 0x4B, 0x2A, 0x07, 0x00, 0x12,
          0x08, 0x00, 0x4D, 0x2A, 0x0B, 0x00, 0x0E, 0x0C, 0x00, 0x4D, 0x2A}},
        {"characteristics from where the last answer ended",
         {0x08, 0x0C, 0x00, 0x0F, 0x00, 0x03, 0x28},
         {0x09, 0x07, 0x0E, 0x00, 0x04, 0x0F, 0x00, 0x4C, 0x2A}},
        {"read by type with a 128-bit base UUID",
         Join({0x08, 0x01, 0x00, 0xFF, 0xFF}, Uuid128(0x2A00)),
         {0x09, 0x05, 0x03, 0x00, 'K', 'e', 's'}},
        {"read by type with a UUID outside the base",
         {0x08, 0x01, 0x00, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00, 0x2A, 0, 0},
         {0x01, 0x08, 0x01, 0x00, 0x0A}},
        {"read by type of a value that may not be read",
         {0x08, 0x0E, 0x00, 0x0F, 0x00, 0x4C, 0x2A},
         {0x01, 0x08, 0x0F, 0x00, 0x02}},
        {"descriptors of a report",
         {0x04, 0x08, 0x00, 0x0A, 0x00},
         {0x05, 0x01, 0x08, 0x00, 0x4D, 0x2A, 0x09, 0x00, 0x02, 0x29, 0x0A, 0x00, 0x08, 0x29}},
        {"find information past the table", {0x04, 0x10, 0x00, 0xFF, 0xFF}, {0x01, 0x04, 0x10, 0x00, 0x0A}},
        {"a service by its UUID",
         {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x12, 0x18},
         {0x07, 0x04, 0x00, 0x0F, 0x00}},
        {"a service that is not there",
         {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x0A, 0x18},
         {0x01, 0x06, 0x01, 0x00, 0x0A}},
        {"start handle 0", {0x08, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x28}, {0x01, 0x08, 0x00, 0x00, 0x01}},
        {"start after end", {0x04, 0x05, 0x00, 0x04, 0x00}, {0x01, 0x04, 0x05, 0x00, 0x01}},
        {"read", {0x0A, 0x03, 0x00}, {0x0B, 'K', 'e', 's'}},
        {"read of a report reference", {0x0A, 0x0A, 0x00}, {0x0B, 0xB1, 0x01}},
        {"read of a configuration nobody set", {0x0A, 0x09, 0x00}, {0x0B, 0x00, 0x00}},
        {"read of a write-only value", {0x0A, 0x0F, 0x00}, {0x01, 0x0A, 0x0F, 0x00, 0x02}},
        {"read of no attribute", {0x0A, 0x63, 0x00}, {0x01, 0x0A, 0x63, 0x00, 0x01}},
        {"read cut short", {0x0A, 0x03}, {0x01, 0x0A, 0x00, 0x00, 0x04}},
        {"write request", {0x12, 0x0C, 0x00, 0xAA}, {0x13}},
        {"write request of a read-only value", {0x12, 0x06, 0x00, 0xAA}, {0x01, 0x12, 0x06, 0x00, 0x03}},
        {"write request of no attribute", {0x12, 0x40, 0x00, 0xAA}, {0x01, 0x12, 0x40, 0x00, 0x01}},
        {"configuration of the wrong length", {0x12, 0x09, 0x00, 0x01}, {0x01, 0x12, 0x09, 0x00, 0x0D}},
        {"write command of a read-only value: no answer", {0x52, 0x06, 0x00, 0xAA}, {}},
        {"prepare write", {0x16, 0x0C, 0x00, 0x00, 0x00, 0xAA}, {0x01, 0x16, 0x00, 0x00, 0x06}},
        {"read multiple", {0x0E, 0x03, 0x00, 0x06, 0x00}, {0x01, 0x0E, 0x00, 0x00, 0x06}},
        {"a confirmation is not answered", {0x1E}, {}},
        {"an unknown command is not answered", {0x7F, 0x01}, {}},
        {"signed write: a command, not answered", {0xD2, 0x0C, 0x00, 0xAA}, {}},
    };
    for (const Case& c : cases) {
        // A fresh table and server for each case keep a write in one from changing the answer in
        // the next, and leave the MTU at its default.
        Table table;
        AttServer server(table.database);
        EXPECT_EQ(server.Handle(c.request), c.answer) << c.what;
    }
}

TEST(AttServer, WritesReachTheValueOnlyWhenItIsWritable) {
    Table table;
    AttServer server(table.database);
    EXPECT_EQ(server.Handle({0x12, 0x0C, 0x00, 0x01, 0x02}), (Bytes{0x13}));
    EXPECT_TRUE(server.Handle({0x52, 0x0F, 0x00, 0x03}).empty());
    // Handle 6 is read-only, and a command has no error answer, so the only sign of the refusal is
    // that 0x04 is absent from written.
    EXPECT_TRUE(server.Handle({0x52, 0x06, 0x00, 0x04}).empty());
    EXPECT_EQ(table.written, (std::vector<Bytes>{{0x01, 0x02}, {0x03}}));
}

// The agreed MTU is the smaller of the two sizes, raised to 23 if it falls below: 517 with 17
// gives 23, and 64 with 100 gives 64.
TEST(AttServer, TheMtuIsTheSmallerOfBothAndNeverBelowTheDefault) {
    struct MtuCase {
        uint16_t server, client, mtu;
    };
    for (const MtuCase& c :
         std::vector<MtuCase>{{517, 17, 23}, {517, 100, 100}, {517, 1000, 517}, {64, 100, 64}, {10, 100, 23}}) {
        Table table;
        AttServer server(table.database, c.server);
        // The answer carries the server's own size, not the agreed one, and that too is at least
        // 23: a server made with 10 announces 23.
        const uint16_t announced = c.server < 23 ? 23 : c.server;
        EXPECT_EQ(server.Handle({0x02, uint8_t(c.client), uint8_t(c.client >> 8)}),
                  (Bytes{0x03, uint8_t(announced), uint8_t(announced >> 8)}));
        EXPECT_EQ(server.Mtu(), c.mtu) << c.server << " " << c.client;
    }
}

TEST(AttServer, ALongValueIsReadInPiecesFromEachOffset) {
    Table table;
    AttServer server(table.database);
    // Expected answer: the opcode, then the bytes of longValue from "from" up to but not including
    // "to".
    auto range = [&](uint8_t op, size_t from, size_t to) {
        Bytes answer{op};
        answer.insert(answer.end(), table.longValue.begin() + long(from), table.longValue.begin() + long(to));
        return answer;
    };
    // The opcode takes one of the 23 bytes, which leaves 22 for the value.
    EXPECT_EQ(server.Handle({0x0A, 0x06, 0x00}), range(0x0B, 0, 22));
    EXPECT_EQ(server.Handle({0x0C, 0x06, 0x00, 22, 0x00}), range(0x0D, 22, 44));
    // Only 16 bytes remain, fewer than the 22 that fit, which tells a client that the value ends
    // here.
    EXPECT_EQ(server.Handle({0x0C, 0x06, 0x00, 44, 0x00}), range(0x0D, 44, 60));
    // An offset equal to the length is valid and gives an empty piece; one byte further is error
    // 0x07.
    EXPECT_EQ(server.Handle({0x0C, 0x06, 0x00, 60, 0x00}), (Bytes{0x0D}));
    EXPECT_EQ(server.Handle({0x0C, 0x06, 0x00, 61, 0x00}), (Bytes{0x01, 0x0C, 0x06, 0x00, 0x07}));
    // A larger MTU takes it in one read.
    server.Handle({0x02, 100, 0x00});
    // With an MTU of 100 there is room for 99 bytes, so all 60 fit.
    EXPECT_EQ(server.Handle({0x0A, 0x06, 0x00}), range(0x0B, 0, 60));
}

TEST(AttServer, NotificationsOnlyWhileTheClientHasThemEnabled) {
    Table table;
    AttServer server(table.database);
    server.StartLink("host");
    const Bytes value{1, 2, 3};
    // Notification takes the value's handle, 8, while the client switches it on through the
    // configuration at 9, which starts as zero.
    EXPECT_TRUE(server.Notification(8, value).empty());
    EXPECT_EQ(server.Handle({0x12, 0x09, 0x00, 0x01, 0x00}), (Bytes{0x13}));
    EXPECT_EQ(server.Notification(8, value), (Bytes{0x1B, 0x08, 0x00, 1, 2, 3}));
    EXPECT_EQ(server.Handle({0x0A, 0x09, 0x00}), (Bytes{0x0B, 0x01, 0x00}));
    // Indications alone do not turn notifications on.
    server.Handle({0x12, 0x09, 0x00, 0x02, 0x00});
    // The configuration is a bit field: 0x0001 is notifications, 0x0002 indications. Writing 2
    // therefore also clears the bit set earlier.
    EXPECT_TRUE(server.Notification(8, value).empty());
    // Switched on again first, so that the silence checked below comes from the write of zero.
    server.Handle({0x12, 0x09, 0x00, 0x01, 0x00});
    server.Handle({0x12, 0x09, 0x00, 0x00, 0x00});
    EXPECT_TRUE(server.Notification(8, value).empty());
    // A value without a configuration never notifies.
    EXPECT_TRUE(server.Notification(12, value).empty());
}

TEST(AttServer, ANotificationIsCutToTheMtu) {
    Table table;
    AttServer server(table.database);
    server.Handle({0x12, 0x09, 0x00, 0x01, 0x00});
    const Bytes report(41, 0x5A);
    // Opcode and handle take 3 bytes, so only 20 of the report's 41 are sent.
    EXPECT_EQ(server.Notification(8, report).size(), 23u);
    // 0x0205 is 517, low byte first; the whole report now fits, 3 + 41 = 44 bytes.
    server.Handle({0x02, 0x05, 0x02});
    const Bytes pdu = server.Notification(8, report);
    ASSERT_EQ(pdu.size(), 44u);
    EXPECT_EQ(Bytes(pdu.begin() + 3, pdu.end()), report);
}

// The text given to StartLink identifies the client. The MTU belongs to one link and falls back to
// 23 even for the same client, whereas the configuration survives until a different client
// connects.
TEST(AttServer, ANewLinkResetsTheMtuAndKeepsOnlyTheSameClientsConfiguration) {
    Table table;
    AttServer server(table.database);
    server.StartLink("host");
    server.Handle({0x02, 100, 0x00});
    server.Handle({0x12, 0x09, 0x00, 0x01, 0x00});
    server.StartLink("host");
    EXPECT_EQ(server.Mtu(), 23);
    // Nothing was written since the second StartLink, so the setting must come from the first
    // link.
    EXPECT_FALSE(server.Notification(8, {1}).empty());
    server.StartLink("another host");
    EXPECT_TRUE(server.Notification(8, {1}).empty());
    // The other client also reads zeros, so the old setting is gone from the attribute and not
    // merely ignored when notifying.
    EXPECT_EQ(server.Handle({0x0A, 0x09, 0x00}), (Bytes{0x0B, 0x00, 0x00}));
}

}  // namespace
}  // namespace kestrove::btperipheral
