// The soak run's press schedule: seeded, reproducible, with the kinds of
// presses that make the selector's life hard.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::soak {

struct ScheduleParams {
    uint64_t seed = 1;
    uint64_t presses = 10'000;
    uint64_t end_cycle = 0;  // no press at or after it
    double clock_hz = 3e6;
    uint64_t irq_ready = 0;  // first cycle at which a press raises the interrupt
    uint64_t setup_end = 0;  // the second control frame's latch
};

struct Schedule {
    std::vector<uint64_t> cycles;  // sorted
    uint64_t during_setup = 0;     // between irq_ready and setup_end
    uint64_t in_bursts = 0;        // presses that belong to a burst
    uint64_t bursts = 0;
    uint64_t in_handler = 0;  // presses a few cycles after another one
};

// Presses, in about this mix: 1 to 3 during the set-up (after the interrupt
// set-up, before the second control frame); bursts of 2 to 50 presses spaced
// 1 us to 1 ms apart; pairs whose second press lands 5 to 60 cycles after the
// first, while its handler runs or its flag is still set; single presses.
// Groups start at uniformly drawn cycles; the whole schedule is a function of
// the parameters alone.
Schedule make_schedule(const ScheduleParams& p);

}  // namespace sim::soak
