// SPDX-License-Identifier: MIT
// Keeps what the process writes to standard output for a while, passing it on or not.
#pragma once

#include <string>
#include <thread>

namespace kestrove::cli {

class OutputCapture {
public:
    // passThrough: the text still reaches the real standard output as it is written.
    explicit OutputCapture(bool passThrough);
    ~OutputCapture();  // ends the capture if Finish was not called
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // False when standard output could not be redirected (then nothing is kept).
    bool Active() const { return saved_ >= 0; }
    // Puts standard output back and returns what was written meanwhile.
    std::string Finish();
    // After Finish: why the text could not all be passed on to the real standard output; empty when it was.
    const std::string& WriteProblem() const { return problem_; }

private:
    void Pump(bool passThrough);

    int saved_ = -1;  // the real standard output
    int pipe_ = -1;   // the reading end
    std::thread reader_;
    std::string text_;
    std::string problem_;
};

}  // namespace kestrove::cli
