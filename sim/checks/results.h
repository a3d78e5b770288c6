// Results for machines: the summary and the link report of a run as one JSON
// object (--summary-json), and a scenario run as JUnit XML (--junit), one
// testsuite per scenario, one testcase per step, a failure element with the
// message and the path of a picture of the lamps as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/checks/link_report.h"
#include "sim/checks/scenario.h"
#include "sim/checks/summary.h"
#include "sim/core/stream.h"
#include "sim/core/timing.h"
#include "sim/outputs/display.h"

namespace sim::core {
class Emulator;
}

namespace sim::checks {

// What the JSON summary says beside the summary and the link report.
struct RunEnd {
    std::string stopped;  // as the text summary says it
    bool stop_reached = true;
    int exit_status = 0;
    core::TimingOptions timing;
};

// The summary as JSON text (one object, no trailing newline): image, chain,
// clock and time model, frames and their kinds, cycles, what stopped the
// run, faults, interrupts, the stack peak, the effect runs, and the link
// report's figures under "link".
std::string summary_json(const Summary& summary, const core::Emulator& emu, const LinkReport& link,
                         const RunEnd& end);
// Writes it to `path` as a whole (no partial file); throws OutputError.
void write_summary_json(const std::string& path, const std::string& json);

// JUnit XML of the suites; written whole to `path` (throws OutputError).
std::string junit_xml(const std::vector<SuiteResult>& suites);
void write_junit(const std::string& path, const std::vector<SuiteResult>& suites);

// The lamps as the stream leaves them, for a picture on demand.
class LampsNow : public core::FrameSink {
public:
    explicit LampsNow(const core::RunInfo& info) : info_(info), display_(info.drivers) {}
    void latch(const model::Latch& latch, int effect) override {
        display_.apply(latch);
        effect_ = effect;
    }
    void effect(uint64_t, int effect) override { effect_ = effect; }
    // A PNG of the lamps now at `path` (throws OutputError).
    void write(const std::string& path, uint64_t cycle) const;

private:
    core::RunInfo info_;
    outputs::Display display_;
    int effect_ = 0;
};

}  // namespace sim::checks
