// SPDX-License-Identifier: MIT
// A responder made of one function, for tests that answer a few reports by hand.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "emulator/responder.h"

namespace kestrove {

// Adapts plain functions to the Responder interface, one for reports and an optional one for
// power-up. Each runs inside the call that delivers its event, and a report handler answers
// through the channel it is given.
class FunctionResponder : public Responder {
public:
    using OnReport = std::function<void(const uint8_t* data, size_t length, ReportChannel& channel)>;
    using OnPower = std::function<void()>;

    explicit FunctionResponder(OnReport onReport, OnPower onPowerUp = nullptr)
        : onReport_(std::move(onReport)), onPowerUp_(std::move(onPowerUp)) {}

    void OnOutputReport(const uint8_t* data, size_t length, ReportChannel& channel) override {
        // Calling an empty std::function throws std::bad_function_call; with this test a missing
        // handler just leaves the report unanswered.
        if (onReport_) onReport_(data, length, channel);
    }
    void OnPowerUp() override {
        if (onPowerUp_) onPowerUp_();
    }

private:
    OnReport onReport_;
    OnPower onPowerUp_;
};

inline std::shared_ptr<Responder> MakeFunctionResponder(FunctionResponder::OnReport onReport,
                                                        FunctionResponder::OnPower onPowerUp = nullptr) {
    return std::make_shared<FunctionResponder>(std::move(onReport), std::move(onPowerUp));
}

}  // namespace kestrove
