// Progress of long work on standard error: one line, redrawn in place at
// most ten times a second while standard error is a terminal, and cleared
// when the work is done. Runs, decodes, calibrations, the soak and the bench
// all show theirs through this one line.
#pragma once

#include <chrono>
#include <string>

namespace sim::outputs {

class ProgressLine {
public:
    // Off when not wanted (something else draws on the terminal) or when
    // standard error is not a terminal.
    explicit ProgressLine(bool wanted = true);
    ~ProgressLine() { done(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool on() const { return on_; }
    // "[ 42.0%] TEXT"; a fraction below 0 leaves the share out.
    void show(double fraction, const std::string& text);
    // The same, drawn even if the last line is younger than a tenth of a second.
    void show_now(double fraction, const std::string& text);
    void done();

private:
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace sim::outputs
