// Golden-frame comparison: the frames of a run against a frame log (the
// format of ledsim's --frames), latch by latch and driver by driver. Times are
// not compared: a golden log written from the effects' rules has none. What
// is compared is each record's kind, its values (the 48 grayscale values, or
// the control fields) and the running effect.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/outputs/frame_log.h"
#include "sim/core/stream.h"

namespace sim::checks {

struct Difference {
    uint64_t frame = 0;  // frame number (1 = the run's first frame)
    int driver = 1;
    uint64_t cycle = 0;  // when the run latched it (0 when the run never did)
    std::string field;   // "channel 5 (green of LED 1)", "BC[2]", "kind", "effect", ...
    std::string expected, actual;
    bool missing = false;  // the run ended before this frame
};

struct ComparisonResult {
    uint64_t frames_expected = 0;   // frames in the golden log
    uint64_t frames_compared = 0;   // of those, frames the run latched
    uint64_t frames_differing = 0;  // including frames the run never sent
    uint64_t frames_beyond = 0;     // frames the run latched after the log's last one (not compared)
    std::optional<Difference> first;
    bool ok() const { return frames_differing == 0; }
};

// Compares two frames' records (same frame number); the first difference, if any.
std::optional<Difference> differ(const std::vector<outputs::FrameRecord>& expected,
                                 const std::vector<outputs::FrameRecord>& actual);

class Comparison : public core::FrameSink {
public:
    // Golden records, in any order; grouped by frame number. Throws
    // OutputError when the frame numbers are not 1..N without a gap.
    Comparison(std::vector<outputs::FrameRecord> golden, double clock_hz);
    static Comparison from_file(const std::string& path, double clock_hz);  // throws OutputError

    void latch(const model::Latch& latch, int effect) override;
    // Compare kinds and values only: a recording of a real board does not
    // know which effect ran.
    void ignore_effects() { effects_ = false; }

    uint64_t frames_expected() const { return golden_.size(); }
    ComparisonResult result() const;
    // "all N frames match" or the first difference and the count, and how
    // many frames came after the log's end; returns ok().
    bool print(std::ostream& out, const std::string& golden_name) const;

private:
    std::vector<std::vector<outputs::FrameRecord>> golden_;  // [n] holds frame n + 1, driver 1 first
    double hz_;
    uint64_t seen_ = 0, differing_ = 0, beyond_ = 0;
    bool effects_ = true;
    std::optional<Difference> first_;
};

}  // namespace sim::checks
