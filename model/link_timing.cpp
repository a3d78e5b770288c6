// Link timing from the line changes: widths, set-up and hold per bit step,
// the latch pulse and the gap before it.
#include "model/link_timing.h"

#include "model/link.h"

namespace model {

const char* to_string(Timing t) {
    switch (t) {
        case Timing::High: return "high";
        case Timing::Low: return "low";
        case Timing::Setup: return "setup";
        case Timing::Hold: return "hold";
        case Timing::Latch: return "latch";
        case Timing::Gap: return "gap";
    }
    return "?";
}

// Lengths below 256 go to a counter array and the rest to an ordered map, so spread() can rebuild
// the distribution without stored samples. The limit test is strict: with a minimum of 20, a
// length of 19 is a violation and 20 is not. Violations past the first ten are counted but not
// kept.
void LinkTiming::add(Timing t, uint64_t length, uint64_t time, uint64_t latch, uint64_t bit) {
    Stat& s = stats_[static_cast<size_t>(t)];
    if (length < s.small.size()) {
        ++s.small[length];
    } else {
        ++s.large[length];
    }
    ++s.count;
    const auto& limit = limits_[static_cast<size_t>(t)];
    if (limit && length < *limit) {
        ++s.violations;
        if (s.first.size() < kKeptViolations) s.first.push_back({time, latch, bit, length});
    }
}

// Lines that change in one call are handled as data, then clock, then latch. Data moving together
// with a rising clock edge at time 100 therefore ends the previous bit's hold first and then gives
// the new bit a setup of 0.
void LinkTiming::on_lines(uint64_t time, uint8_t lines) {
    const uint8_t now = lines & (kLineData | kLineClock | kLineLatch);
    const uint8_t changed = now ^ lines_;
    if (changed == 0) return;
    lines_ = now;
    if ((changed & kLineData) != 0) {
        // Only the first data change after a rising edge ends the hold; bits_ already counts that
        // edge, hence bits_ - 1.
        if (hold_open_) {
            add(Timing::Hold, time - rise_, rise_, latches_, bits_ - 1);
            hold_open_ = false;
        }
        data_ = time;
        data_changed_ = true;
    }
    if ((changed & kLineClock) != 0) {
        if ((now & kLineClock) != 0) {
            const uint64_t bit = bits_++;
            if (data_changed_) add(Timing::Setup, time - data_, time, latches_, bit);
            if (fall_in_frame_) add(Timing::Low, time - fall_, time, latches_, bit);
            rise_ = time;
            have_rise_ = true;
            hold_open_ = true;
            data_changed_ = false;
        } else {
            // After a latch that rose while the clock was high, bits_ is 0 and bits_ - 1 would
            // wrap.
            if (have_rise_) add(Timing::High, time - rise_, rise_, latches_, bits_ == 0 ? 0 : bits_ - 1);
            fall_ = time;
            have_fall_ = true;
            fall_in_frame_ = bits_ > 0;
        }
    }
    if ((changed & kLineLatch) != 0) {
        if ((now & kLineLatch) != 0) {
            if (have_fall_) add(Timing::Gap, time - fall_, time, latches_, bits_);
            latch_rise_ = time;
            // Kept for the falling edge, since bits_ restarts here.
            latch_bits_ = bits_;
            have_latch_ = true;
            ++latches_;
            bits_ = 0;
            // Otherwise a data change after the latch would count as hold and compute bits_ - 1
            // from 0.
            hold_open_ = false;
            fall_in_frame_ = false;
        } else if (have_latch_) {
            add(Timing::Latch, time - latch_rise_, latch_rise_, latches_ - 1, latch_bits_);
        }
    }
}

TimingSpread LinkTiming::spread(Timing t) const {
    const Stat& s = stats_[static_cast<size_t>(t)];
    TimingSpread r;
    r.count = s.count;
    if (s.count == 0) return r;
    const uint64_t median_rank = (s.count - 1) / 2;  // 0-based rank of the lower median
    uint64_t seen = 0;
    bool have_min = false, have_median = false;
    // Needs values in ascending order, so the array is walked before the map. For lengths 3, 5, 5,
    // 9 the rank is 1: 3 covers rank 0 only, and 5 becomes the median.
    auto visit = [&](uint64_t value, uint64_t n) {
        if (n == 0) return;
        if (!have_min) {
            r.min = value;
            have_min = true;
        }
        if (!have_median && seen + n > median_rank) {
            r.median = value;
            have_median = true;
        }
        seen += n;
        r.max = value;
    };
    for (size_t v = 0; v < s.small.size(); ++v) visit(v, s.small[v]);
    for (const auto& [v, n] : s.large) visit(v, n);
    return r;
}

}  // namespace model
