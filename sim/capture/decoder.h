// From a capture's changes to the link's frames: the three lines are found in
// the header, the changes are fed, time stamp by time stamp, to the same
// driver-chain model the emulator drives (model::LinkObserver), and its
// latches, protocol faults and line changes go to the same sinks as a run's.
// What only a recording can show is found here: pulses shorter than two
// sample periods, x or z on a line at an edge, and a frame cut off by the
// start of the capture (skipped, and said so; not a fault).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/link.h"
#include "sim/capture/vcd_reader.h"
#include "sim/core/stream.h"

namespace sim::capture {

// Slots of the three lines in the reader's changes.
enum : uint8_t { kSlotData = 0, kSlotClock = 1, kSlotLatch = 2 };

// The header's signals for data, sclk and latch (indices into
// header.signals), by the names in `map` ("data=D0,sclk=D1,latch=D2"; keys
// left out are found by their own name, case-insensitive, in any scope).
// Throws CaptureError naming the file and line when a signal is absent,
// ambiguous or wider than one bit; std::invalid_argument when `map` itself is
// malformed.
std::array<size_t, 3> find_lines(const Header& header, const std::string& map, const std::string& file);

// What the first changes of a capture (in file order) show before it is
// decoded: the bits before each latch, and whether the link was busy when
// the recording began.
struct Preview {
    // Rising clock edges before each rising latch edge; the levels at the
    // first time stamp are where the capture starts, not edges.
    std::vector<uint64_t> bits_per_latch;
    // The capture begins while the link is active: the clock or the latch is
    // high at the start, or a line changes within a few bit times of it. Only
    // then can the first latch end a frame whose start was not recorded.
    bool active_start = false;
    uint64_t bit_time = 0;  // the median spacing of rising clock edges in a frame (0: none seen)
};
Preview preview(const std::vector<Change>& changes);

// Bit times from the start of the capture within which a change means the
// recording began in the middle of the link's work.
inline constexpr uint64_t kActiveStartBits = 4;

// How long the chain is, from whole frames only: the most common latch count
// that is a multiple of 769 (the earliest of equals), leaving out the first
// latch when the capture began while the link was active. 0 when no latch
// qualifies.
int drivers_from(const Preview& preview);
// Whole-frame latches drivers_from() has to go on; the look-ahead stops after
// this many.
inline constexpr size_t kWholeLatchesWanted = 3;
size_t whole_latches(const Preview& preview);

// The sample period of a capture that does not state its rate, and how it was found.
struct SamplePeriod {
    enum class How : uint8_t {
        None,     // fewer than two time stamps
        Grid,     // the greatest common divisor of the steps between time stamps
        Rounded,  // the common step of time stamps each rounded to the time unit
    };
    double units = 0;  // in the capture's time unit
    How how = How::None;
};
// Every time stamp of a sampled capture is a whole number of samples, so the
// steps between them share the sample period; a simulator's trace comes out
// at its time unit. A writer that rounds each sample's time to its unit (a
// 24 MHz capture stamped in ns: steps of 41 and 42) leaves the exact common
// divisor at one unit: then the period is the step that every short step is
// a multiple of, give or take the one unit of rounding, when such a step of
// at least 8 units exists and the steps cluster at three or more multiples
// of it.
SamplePeriod sample_period(const std::vector<Change>& changes);

class Decoder {
public:
    // `sample_period` in the capture's time unit (0: no glitch check), which
    // is `unit_seconds` long; times are given to the model in processor
    // cycles at `clock_hz`.
    Decoder(int drivers, double sample_period, double unit_seconds, double clock_hz);
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    void add_sink(core::FrameSink& sink) { sinks_.push_back(&sink); }
    // Measure the link's timing (in the capture's time unit) for timing().
    void measure_timing(bool on) { measure_ = on; }
    // A short first frame is one cut off by the start of the capture (the
    // recording began while the link was active), not a bit-count fault.
    void allow_cut_off_start(bool on) { cut_off_ok_ = on; }

    // The capture's changes in file order, any number at a time.
    void feed(const Change* changes, size_t n);
    // The capture has ended at time `end` (its last time stamp).
    void finish(uint64_t end);

    uint64_t cycles(uint64_t t) const;  // capture time -> processor cycles
    const model::LinkObserver& observer() const { return obs_; }
    // The link's timing, measured in the capture's own time unit.
    model::LinkTiming& timing() { return timing_; }
    // Changes of each line after the first time stamp (by slot).
    const std::array<uint64_t, 3>& edges() const { return edges_; }
    uint64_t frames() const { return frames_; }
    uint64_t faults() const { return faults_; }
    const std::vector<model::ProtocolFault>& first_faults() const { return first_faults_; }
    uint64_t changes() const { return changes_; }
    uint64_t end_cycle() const { return end_cycle_; }
    uint64_t first_time() const { return first_time_; }
    // A frame cut off by the start of the capture: its bits and latch time.
    bool partial_start() const { return partial_start_; }
    uint64_t partial_bits() const { return partial_bits_; }
    uint64_t partial_cycle() const { return partial_cycle_; }

    static constexpr size_t kFaultsKept = 10;

private:
    void flush();
    void apply(const Change& c);
    void fault(const model::ProtocolFault& f);

    model::LinkObserver obs_;
    model::LinkTiming timing_;
    bool measure_ = false;
    bool cut_off_ok_ = true;
    std::array<uint64_t, 3> edges_{};
    std::vector<core::FrameSink*> sinks_;
    double period_;
    double unit_ns_;
    long double per_unit_;
    std::vector<Change> group_;  // the changes of the current time stamp
    bool started_ = false;       // the first time stamp (the starting levels) is done
    uint64_t first_time_ = 0;
    // Per slot: current value ('0', '1', 'x', 'z'), and when it last changed.
    std::array<char, 3> value_{'x', 'x', 'x'};
    std::array<uint64_t, 3> since_{};
    std::array<bool, 3> dated_{};  // since_ holds a real change (not the start)
    uint8_t levels_ = 0;           // the levels the model sees (x and z keep the last)
    uint64_t frames_ = 0, faults_ = 0, changes_ = 0, end_cycle_ = 0;
    std::vector<model::ProtocolFault> first_faults_;
    bool partial_pending_ = false, partial_start_ = false;
    uint64_t partial_bits_ = 0, partial_cycle_ = 0;
};

}  // namespace sim::capture
