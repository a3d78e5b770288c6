// Timing of the three-wire link, measured from the stream of line changes and
// their times (whatever feeds the link observer: the emulator in cycles, or a
// recorded trace), per bit step:
//   high   shift clock high: rising edge to the next falling edge
//   low    shift clock low within a frame: falling edge to the next rising
//          edge (the first bit of a frame finds the clock already low, so it
//          has none)
//   setup  data line before the rising edge: its last change since the
//          previous rising edge (or the previous latch) to the edge
//   hold   data line after the rising edge: the edge to the data line's next
//          change, when that comes before the next rising edge and the latch
// and per latch:
//   latch  latch pulse: rising to falling edge
//   gap    last falling clock edge to the latch's rising edge
// Each as minimum, median and maximum (a histogram, nothing kept per bit),
// and, against minimums given in the same time unit, every shorter one
// counted with its first occurrences (time, latch, bit).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace model {

enum class Timing : uint8_t { High, Low, Setup, Hold, Latch, Gap };
inline constexpr size_t kTimings = 6;
const char* to_string(Timing t);  // "high", "low", "setup", "hold", "latch", "gap"

// A measurement shorter than its minimum.
struct TimingViolation {
    uint64_t time;    // the edge the measurement starts at (the bit's rising edge; the latch's)
    uint64_t latch;   // index of the latch that ends the frame, from 0 (its frame number is latch + 1)
    uint64_t bit;     // the bit's position in its frame, 0 first on the wire (latch, gap: the bit count)
    uint64_t length;  // measured, in time units
    bool operator==(const TimingViolation&) const = default;
};

// Minimum, median (the lower one for an even count) and maximum of one measurement.
struct TimingSpread {
    uint64_t count = 0, min = 0, median = 0, max = 0;
    bool operator==(const TimingSpread&) const = default;
};

class LinkTiming {
public:
    static constexpr size_t kKeptViolations = 10;

    // Minimums to check, in time units; only those given are checked.
    void set_minimum(Timing t, uint64_t units) { limits_[static_cast<size_t>(t)] = units; }
    const std::optional<uint64_t>& minimum(Timing t) const { return limits_[static_cast<size_t>(t)]; }

    // Every change of the three lines (data 0x20, clock 0x40, latch 0x80), in order.
    void on_lines(uint64_t time, uint8_t lines);
    // The levels a recording starts from, taken without an edge (before the
    // first on_lines).
    void start_from(uint8_t lines) { lines_ = lines & 0xe0; }

    TimingSpread spread(Timing t) const;
    uint64_t violations(Timing t) const { return stats_[static_cast<size_t>(t)].violations; }
    const std::vector<TimingViolation>& first_violations(Timing t) const {
        return stats_[static_cast<size_t>(t)].first;
    }

private:
    struct Stat {
        std::array<uint64_t, 256> small{};   // counts of lengths below 256
        std::map<uint64_t, uint64_t> large;  // the others
        uint64_t count = 0, violations = 0;
        std::vector<TimingViolation> first;
    };
    void add(Timing t, uint64_t length, uint64_t time, uint64_t latch, uint64_t bit);

    std::array<Stat, kTimings> stats_{};
    std::array<std::optional<uint64_t>, kTimings> limits_{};
    uint8_t lines_ = 0;
    bool have_rise_ = false, have_fall_ = false, have_latch_ = false;
    bool data_changed_ = false;   // since the last rising edge
    bool hold_open_ = false;      // the last rising edge waits for the data line's next change
    bool fall_in_frame_ = false;  // the last falling edge came after a bit of this frame
    uint64_t rise_ = 0, fall_ = 0, data_ = 0, latch_rise_ = 0, latch_bits_ = 0;
    uint64_t latches_ = 0, bits_ = 0;  // latches so far; rising edges since the last latch
};

}  // namespace model
