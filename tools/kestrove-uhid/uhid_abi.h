// SPDX-License-Identifier: MIT
// The kernel's user-space HID interface (/dev/uhid) as we use it: one fixed-size event per read() or
// write(), a 32-bit type followed by that type's payload. Laid out byte for byte as the kernel ABI
// (packed, native little-endian); the checks at the end hold every offset we rely on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrove::uhid {

// Event types. The ones the kernel sends us: START, STOP, OPEN, CLOSE, OUTPUT, GET_REPORT, SET_REPORT.
// The ones we send: CREATE2, DESTROY, INPUT2, GET_REPORT_REPLY, SET_REPORT_REPLY. Types 0, 7 and 8
// are the legacy create, output-event and input requests, which we never use.
enum : uint32_t {
    EVENT_DESTROY = 1,
    EVENT_START = 2,
    EVENT_STOP = 3,
    EVENT_OPEN = 4,
    EVENT_CLOSE = 5,
    EVENT_OUTPUT = 6,
    EVENT_GET_REPORT = 9,
    EVENT_GET_REPORT_REPLY = 10,
    EVENT_CREATE2 = 11,
    EVENT_INPUT2 = 12,
    EVENT_SET_REPORT = 13,
    EVENT_SET_REPORT_REPLY = 14,
};

// Report types in OUTPUT, GET_REPORT and SET_REPORT.
enum : uint8_t {
    REPORT_TYPE_FEATURE = 0,
    REPORT_TYPE_OUTPUT = 1,
    REPORT_TYPE_INPUT = 2,
};

// Flags of START: reports of that kind carry their report id in byte 0.
constexpr uint64_t START_NUMBERED_FEATURE_REPORTS = 1u << 0;
constexpr uint64_t START_NUMBERED_OUTPUT_REPORTS = 1u << 1;
constexpr uint64_t START_NUMBERED_INPUT_REPORTS = 1u << 2;

constexpr size_t MAX_DESCRIPTOR_SIZE = 4096;
constexpr size_t MAX_DATA_SIZE = 4096;

// Bus numbers of the HID core.
constexpr uint16_t BUS_USB_ID = 0x03;
constexpr uint16_t BUS_BLUETOOTH_ID = 0x05;

#pragma pack(push, 1)

struct Create2 {
    uint8_t name[128];
    uint8_t phys[64];
    uint8_t uniq[64];
    uint16_t descriptorSize;
    uint16_t bus;
    uint32_t vendor;
    uint32_t product;
    uint32_t version;
    uint32_t country;
    uint8_t descriptor[MAX_DESCRIPTOR_SIZE];
};

struct Input2 {
    uint16_t size;
    uint8_t data[MAX_DATA_SIZE];
};

struct Output {
    uint8_t data[MAX_DATA_SIZE];
    uint16_t size;
    uint8_t reportType;
};

struct GetReport {
    uint32_t id;  // echoed in the reply
    uint8_t reportNumber;
    uint8_t reportType;
};

struct GetReportReply {
    uint32_t id;
    uint16_t error;  // 0 or a positive errno value
    uint16_t size;
    uint8_t data[MAX_DATA_SIZE];
};

struct SetReport {
    uint32_t id;
    uint8_t reportNumber;
    uint8_t reportType;
    uint16_t size;
    uint8_t data[MAX_DATA_SIZE];
};

struct SetReportReply {
    uint32_t id;
    uint16_t error;
};

struct Start {
    uint64_t flags;
};

struct Event {
    uint32_t type;
    union {
        Create2 create2;
        Input2 input2;
        Output output;
        GetReport getReport;
        GetReportReply getReportReply;
        SetReport setReport;
        SetReportReply setReportReply;
        Start start;
    } u;
};

#pragma pack(pop)

// The kernel's union also holds the legacy requests, none larger than CREATE2: the event is 4376 bytes.
static_assert(sizeof(Create2) == 4372, "CREATE2 payload");
static_assert(sizeof(Event) == 4376, "event size");
static_assert(offsetof(Create2, descriptorSize) == 256 && offsetof(Create2, bus) == 258 &&
                  offsetof(Create2, vendor) == 260 && offsetof(Create2, country) == 272 &&
                  offsetof(Create2, descriptor) == 276,
              "CREATE2 layout");
static_assert(offsetof(Output, size) == 4096 && offsetof(Output, reportType) == 4098, "OUTPUT layout");
static_assert(sizeof(Input2) == 4098, "INPUT2 layout");
static_assert(offsetof(GetReportReply, data) == 8 && offsetof(SetReport, data) == 8, "report reply layout");
static_assert(offsetof(Event, u) == 4, "payload follows the type");

}  // namespace kestrove::uhid
