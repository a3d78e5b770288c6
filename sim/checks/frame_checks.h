// The checks that --compare, --link-report and --link-timing add to a stream
// of frames, made, fed and printed the same way whether the frames come from
// an emulated run or from a capture of a real board: the golden-frame
// comparison, then the link report with its timing and minimums.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "sim/checks/compare.h"
#include "sim/checks/link_report.h"
#include "sim/checks/scenario.h"
#include "sim/core/stream.h"

namespace sim::checks {

class FrameChecks {
public:
    // Reads the golden log and the minimums. `compare_effects` false compares
    // kinds and values only (a recording does not know which effect ran).
    // Throws OutputError (the golden log) or std::invalid_argument (a bad
    // --link-timing).
    FrameChecks(const CliOptions& opts, const core::RunInfo& info, bool compare_effects = true);

    // The sinks to feed, begun with the run's information.
    std::vector<core::FrameSink*> begin();
    // The report wants the link's timing measured.
    bool wants_timing() const { return report_.has_value(); }
    // The measured timing, in cycles at the clock (`unit_seconds` 0) or in
    // time units of `unit_seconds` each (a capture measures in its own
    // time); the minimums are set on it in that unit.
    void use_timing(model::LinkTiming& timing, double unit_seconds = 0);
    // Frames the golden log holds.
    std::optional<uint64_t> frames_expected() const;

    // Ends the sinks at `end_cycle`, prints the comparison and the link
    // report. Returns 0, or 1 when the frames differ from the golden log or a
    // --link-timing minimum is violated.
    int finish(uint64_t end_cycle, std::ostream& out);

private:
    CliOptions opts_;
    core::RunInfo info_;
    std::optional<Comparison> comparison_;
    std::optional<LinkReport> report_;
    TimingLimits limits_;
};

}  // namespace sim::checks
