/*
 * Turns the command-line options into an optional golden comparison and an optional link report,
 * and combines their verdicts into one exit status. begin() hands out the sinks to feed,
 * use_timing() attaches measured timing to the report, and finish() comes last.
 */
#include "sim/checks/frame_checks.h"

namespace sim::checks {

FrameChecks::FrameChecks(const CliOptions& opts, const core::RunInfo& info, bool compare_effects)
    : opts_(opts), info_(info) {
    if (!opts.compare.empty()) {
        comparison_.emplace(Comparison::from_file(opts.compare, info.clock_hz));
        if (!compare_effects) comparison_->ignore_effects();
    }
    if (!opts.link_timing.empty()) limits_ = parse_timing_limits(opts.link_timing);
    // Giving minimums turns the report on by itself, since the report is what checks and prints
    // them.
    if (opts.link_report || !opts.link_timing.empty()) report_.emplace();
}

std::vector<core::FrameSink*> FrameChecks::begin() {
    std::vector<core::FrameSink*> sinks;
    // The pointers refer to members of this object, so it must stay in place while the sinks are
    // fed.
    if (comparison_) sinks.push_back(&*comparison_);
    if (report_) sinks.push_back(&*report_);
    for (core::FrameSink* s : sinks) s->begin(info_);
    return sinks;
}

void FrameChecks::use_timing(model::LinkTiming& timing, double unit_seconds) {
    if (!report_) return;
    // A unit of 1e-9 s gives 1e9 units per second, so a 30 ns minimum becomes 30 units.
    limits_.apply(timing, unit_seconds > 0 ? 1.0 / unit_seconds : info_.clock_hz);
    report_->use_timing(timing, limits_, unit_seconds);
}

std::optional<uint64_t> FrameChecks::frames_expected() const {
    if (!comparison_) return std::nullopt;
    return comparison_->frames_expected();
}

int FrameChecks::finish(uint64_t end_cycle, std::ostream& out) {
    int status = 0;
    if (comparison_) {
        comparison_->end(end_cycle);
        // A mismatch does not return early, so the link report is still printed.
        if (!comparison_->print(out, opts_.compare)) status = 1;
    }
    if (report_) {
        report_->end(end_cycle);
        report_->print(out);
        if (report_->timing_violated()) status = 1;
    }
    return status;
}

}  // namespace sim::checks
