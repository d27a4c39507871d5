// SPDX-License-Identifier: MIT
#include "cli/output/run_output.h"

#include <algorithm>

namespace kestrove::cli {

// Small text and percentage helpers shared by the outputs, and the RunOutputs fan-out. Each report
// goes to the outputs one after another in the order they were added, on the caller's thread.
// RunOutputs takes no lock, so each output guards its own state.
std::string VersionsText(const std::string& current, const std::string& former) {
    return "Current Ver: " + current + "   Former Ver: " + former;
}

std::string AddressLabel(const std::string& address) { return address.empty() ? "?" : address; }

unsigned ProgressPercent(uint32_t pos, uint32_t range) {
    // The product is widened first: a position of 50000000 times 100 would not fit 32 bits.
    if (range == 0) return 0;
    return static_cast<unsigned>(std::min<uint64_t>(100, uint64_t(pos) * 100 / range));
}

void RunOutputs::Log(const DeviceTag& device, const std::string& line) {
    for (auto& output : outputs_) output->Log(device, line);
}

void RunOutputs::ExpectedRetry(const DeviceTag& device, const std::string& line) {
    // Passed on as a retry: the inherited default would turn it into a Log call for each output,
    // including those that drop retries.
    for (auto& output : outputs_) output->ExpectedRetry(device, line);
}

void RunOutputs::Status(const DeviceTag& device, const std::string& text) {
    for (auto& output : outputs_) output->Status(device, text);
}

void RunOutputs::Progress(const DeviceTag& device, uint32_t pos, uint32_t range) {
    for (auto& output : outputs_) output->Progress(device, pos, range);
}

void RunOutputs::Transfer(const DeviceTag& device, uint32_t bytesToMove, uint32_t bytesPerPosition) {
    for (auto& output : outputs_) output->Transfer(device, bytesToMove, bytesPerPosition);
}

void RunOutputs::Versions(const DeviceTag& device, const std::string& current, const std::string& former) {
    // Both texts go on separately, so each output can choose its own form instead of the joined
    // status text.
    for (auto& output : outputs_) output->Versions(device, current, former);
}

void RunOutputs::Result(const RunRecord& record) {
    for (auto& output : outputs_) output->Result(record);
}

void RunOutputs::Firmware(const std::string& path, const std::string& sha256) {
    for (auto& output : outputs_) output->Firmware(path, sha256);
}

void RunOutputs::Summary(const std::vector<RunRecord>& records) {
    for (auto& output : outputs_) output->Summary(records);
}

}  // namespace kestrove::cli
