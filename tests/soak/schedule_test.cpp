// The soak's press schedule: exactly the presses asked for, inside the run,
// reproducible from the seed, and with the mix the soak promises (presses
// during the set-up window, bursts, presses inside a handler's run).
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/soak/schedule.h"

namespace {

sim::soak::ScheduleParams params(uint64_t seed, uint64_t presses) {
    sim::soak::ScheduleParams p;
    p.seed = seed;
    p.presses = presses;
    p.end_cycle = 108'000'000'000;  // 10 board-hours at 3 MHz
    p.irq_ready = 1'000;
    p.setup_end = 40'000;
    return p;
}

TEST(SoakSchedule, HoldsThePressesAskedForInsideTheRun) {
    for (uint64_t seed : {1u, 2u, 20261222u}) {
        for (uint64_t n : {1u, 2u, 500u, 10'000u}) {
            const auto p = params(seed, n);
            const sim::soak::Schedule s = sim::soak::make_schedule(p);
            ASSERT_EQ(s.cycles.size(), n) << "seed " << seed;
            EXPECT_TRUE(std::is_sorted(s.cycles.begin(), s.cycles.end()));
            EXPECT_GT(s.cycles.front(), p.irq_ready);
            EXPECT_LT(s.cycles.back(), p.end_cycle);
            // The set-up presses fall between the interrupt set-up and the second control frame.
            EXPECT_GE(s.during_setup, 1u);
            EXPECT_LE(s.during_setup, 3u);
            const auto in_setup = std::count_if(s.cycles.begin(), s.cycles.end(), [&](uint64_t c) {
                return c > p.irq_ready && c < p.setup_end;
            });
            EXPECT_EQ(static_cast<uint64_t>(in_setup), s.during_setup);
        }
    }
}

TEST(SoakSchedule, SameSeedSameScheduleOtherSeedOther) {
    EXPECT_EQ(sim::soak::make_schedule(params(7, 10'000)).cycles,
              sim::soak::make_schedule(params(7, 10'000)).cycles);
    EXPECT_NE(sim::soak::make_schedule(params(7, 10'000)).cycles,
              sim::soak::make_schedule(params(8, 10'000)).cycles);
}

TEST(SoakSchedule, FullRunHasBurstsAndPressesInsideHandlers) {
    const sim::soak::Schedule s = sim::soak::make_schedule(params(1, 10'000));
    EXPECT_GT(s.bursts, 50u);
    EXPECT_GT(s.in_bursts, 2'000u);
    EXPECT_GT(s.in_handler, 100u);
    // Bursts put presses 1 us to 1 ms apart (3 to 3,000 cycles at 3 MHz);
    // pairs put the second 5 to 60 cycles after the first.
    uint64_t close = 0;
    for (size_t i = 1; i < s.cycles.size(); ++i) close += s.cycles[i] - s.cycles[i - 1] <= 3'000 ? 1 : 0;
    EXPECT_GE(close, s.in_bursts - s.bursts);
}

}  // namespace
