/*
 * Builds the press list in two stages from one seeded generator: up to three presses strictly
 * between irq_ready and setup_end, then groups drawn until the requested count is used up. The
 * draws share the generator, so adding, removing or reordering one shifts what later draws return
 * for the same seed. Groups can overlap, so both exits sort the list.
 */
#include "sim/soak/schedule.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace sim::soak {
namespace {

// A uniform draw in [lo, hi] from the raw generator (the standard
// distributions differ between libraries; this does not).
// cppcheck-suppress constParameter ; drawing advances the generator
uint64_t draw(std::mt19937_64& g, uint64_t lo, uint64_t hi) {
    if (hi <= lo) return lo;
    return lo + g() % (hi - lo + 1);
}

}  // namespace

Schedule make_schedule(const ScheduleParams& p) {
    Schedule s;
    std::mt19937_64 g(p.seed);
    uint64_t left = p.presses;
    // At 3 MHz these are 3 and 3,000 cycles; the floor of 1 keeps burst presses advancing on very
    // slow clocks.
    const auto us = static_cast<uint64_t>(std::max(1.0, std::round(p.clock_hz * 1e-6)));
    const auto ms = static_cast<uint64_t>(std::max(1.0, std::round(p.clock_hz * 1e-3)));

    if (p.setup_end > p.irq_ready + 1 && left > 0) {
        const uint64_t n = std::min<uint64_t>(left, draw(g, 1, 3));
        for (uint64_t i = 0; i < n; ++i) s.cycles.push_back(draw(g, p.irq_ready + 1, p.setup_end - 1));
        s.during_setup = n;
        left -= n;
    }
    const uint64_t first = std::max(p.setup_end, p.irq_ready) + 1;
    if (p.end_cycle <= first + 1) {
        std::sort(s.cycles.begin(), s.cycles.end());
        return s;
    }
    while (left > 0) {
        uint64_t t = draw(g, first, p.end_cycle - 1);
        const uint64_t kind = draw(g, 0, 9);
        // Of ten kinds, 0 to 2 make a burst, 3 a pair and the rest a single press.
        if (kind < 3 && left >= 2) {  // burst
            const uint64_t n = std::min(left, draw(g, 2, 50));
            for (uint64_t i = 0; i < n && t < p.end_cycle; ++i) {
                s.cycles.push_back(t);
                ++s.in_bursts;
                --left;
                t += draw(g, us, ms);
            }
            ++s.bursts;
        } else if (kind < 4 && left >= 2) {  // a press inside the first one's handler
            s.cycles.push_back(t);
            const uint64_t second = t + draw(g, 5, 60);
            if (second < p.end_cycle) {
                s.cycles.push_back(second);
                ++s.in_handler;
                left -= 2;
            } else {
                // The second press is dropped, so only one is counted off and the loop still
                // reaches the requested total.
                left -= 1;
            }
        } else {
            s.cycles.push_back(t);
            --left;
        }
    }
    std::sort(s.cycles.begin(), s.cycles.end());
    return s;
}

}  // namespace sim::soak
