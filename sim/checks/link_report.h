// The link report: how healthy the three-wire link was over a run. For every
// latch the bits shifted since the previous one against the chain's 769 bits
// per driver (latches in a row with the same count and kind share a line);
// the protocol faults; frames per second over the run; the frame time (first
// rising clock edge to the latch) as minimum, median and maximum; and each
// pause between frames (previous latch to the next frame's first clock edge)
// of at least a threshold, the shorter gaps as minimum, median and maximum.
// With the link observer's timing (model/link_timing.h): the clock's high and
// low widths, the data line's set-up and hold, the latch pulse and the gap
// before it, in cycles and ns at the clock; and, against minimums in ns
// (--link-timing), each violated one with its first occurrences and the
// highest clock at which every given minimum still holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/link_timing.h"
#include "sim/core/stream.h"

namespace sim::checks {

// Minimums in ns for the five checked measurements, as --link-timing takes
// them: setup=NS,hold=NS,high=NS,low=NS,latch=NS, each key at most once.
struct TimingLimits {
    static constexpr std::array<model::Timing, 5> kKeys = {model::Timing::Setup, model::Timing::Hold,
                                                           model::Timing::High, model::Timing::Low,
                                                           model::Timing::Latch};
    std::array<std::optional<double>, model::kTimings> ns{};  // by model::Timing
    bool any() const;
    // Sets them on `timing` as whole time units, `units_per_second` of them
    // a second (cycles at the clock for a run; a capture's own time unit): a
    // measurement of n units is short when n units last less than the minimum.
    void apply(model::LinkTiming& timing, double units_per_second) const;
};
// Throws std::invalid_argument naming the key: unknown, given twice, or a
// value that is not a non-negative number.
TimingLimits parse_timing_limits(const std::string& text);

class LinkReport : public core::FrameSink {
public:
    // Gaps of at least `pause_threshold` cycles are listed one by one.
    explicit LinkReport(uint64_t pause_threshold = 10'000) : threshold_(pause_threshold) {}

    void begin(const core::RunInfo& info) override;
    void latch(const model::Latch& latch, int effect) override;
    void fault(const model::ProtocolFault& fault) override;
    void end(uint64_t cycle) override { end_ = cycle; }

    // Latches in a row with the same bit count and kind.
    struct Group {
        uint64_t first = 0, last = 0;  // frame numbers (from 1)
        uint64_t bits = 0;
        std::string kind;
    };
    struct Pause {
        uint64_t after_frame = 0;  // number of the frame the pause follows
        uint64_t cycles = 0;
        int effect = 0;  // running when the frame it follows latched
    };
    struct Spread {
        uint64_t min = 0, median = 0, max = 0;
        size_t count = 0;
    };

    uint64_t expected_bits() const { return 769ull * static_cast<uint64_t>(drivers_); }
    const std::vector<Group>& groups() const { return groups_; }
    uint64_t latches() const { return frame_times_.size(); }
    uint64_t bad_latches() const { return bad_latches_; }  // bit count other than expected
    // The first kFaultsListed protocol faults, and how many there were.
    static constexpr size_t kFaultsListed = 100;
    const std::vector<model::ProtocolFault>& faults() const { return faults_; }
    uint64_t fault_count() const { return fault_count_; }
    Spread frame_time() const { return spread(frame_times_); }
    Spread short_gaps() const { return spread(short_gaps_); }
    const std::vector<Pause>& pauses() const { return pauses_; }
    // Frames per emulated second from reset to the end of the run (0 if it has no length).
    double frames_per_second() const;

    // The link observer's timing, with the minimums set on it from `limits`;
    // measured in cycles at the clock (`unit_seconds` 0) or in time units of
    // `unit_seconds` each, shown in whole cycles at the clock either way.
    void use_timing(const model::LinkTiming& timing, const TimingLimits& limits, double unit_seconds = 0) {
        timing_ = &timing;
        limits_ = limits;
        unit_seconds_ = unit_seconds;
    }
    bool timing_violated() const;
    // The highest clock (Hz) at which every given minimum holds; nullopt when
    // no minimum with a measurement bounds it.
    std::optional<double> highest_clock() const;

    void print(std::ostream& out) const;

private:
    static Spread spread(std::vector<uint64_t> v);

    void print_timing(std::ostream& out) const;
    double cycles_of(uint64_t units) const;  // a timing measurement in cycles at the clock

    uint64_t threshold_;
    const model::LinkTiming* timing_ = nullptr;
    TimingLimits limits_;
    double unit_seconds_ = 0;
    int drivers_ = 1;
    double hz_ = 3e6;
    uint64_t end_ = 0, bad_latches_ = 0;
    bool have_last_ = false;
    uint64_t last_time_ = 0, last_index_ = 0;
    int last_effect_ = 0;
    std::vector<Group> groups_;
    std::vector<model::ProtocolFault> faults_;
    uint64_t fault_count_ = 0;
    std::vector<uint64_t> frame_times_, short_gaps_;
    std::vector<Pause> pauses_;
};

}  // namespace sim::checks
