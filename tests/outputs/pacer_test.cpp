// Real time against emulated time: the pace at a speed, pausing, and changes
// of speed that keep emulated time continuous. A 1 MHz clock makes one
// emulated microsecond one cycle.
#include <gtest/gtest.h>

#include <vector>

#include "sim/outputs/pacer.h"

namespace {

using sim::outputs::Pacer;
using namespace std::chrono_literals;
// A fixed origin in place of the real clock: each time is passed in by hand, so the results are
// exact and no test has to wait.
const Pacer::Clock::time_point t0{};

TEST(Pacer, CyclesReachedAndDueAtTheSpeed) {
    struct Case {
        double speed;
        Pacer::Clock::duration after;
        uint64_t reached;
    };
    // Starting from cycle 1000, 10 ms at speed 2 adds 10000 x 2 cycles, which gives 21000.
    const std::vector<Case> cases = {
        {1, 0ms, 1000}, {1, 10ms, 11000}, {2, 10ms, 21000}, {0.5, 10ms, 6000}, {1000, 1s, 1'000'001'000},
    };
    for (const auto& c : cases) {
        Pacer p(1e6, c.speed);
        p.start(1000, t0);
        EXPECT_EQ(p.reached(t0 + c.after), c.reached) << "speed " << c.speed;
        // due is the inverse of reached: the cycle just computed must lead back to the same
        // instant.
        EXPECT_EQ(p.due(c.reached), t0 + c.after) << "speed " << c.speed;
    }
}

TEST(Pacer, PausedTimeStandsAndResumesWhereItStood) {
    Pacer p(1e6, 1);
    p.start(0, t0);
    p.pause(t0 + 10ms);
    EXPECT_TRUE(p.paused());
    EXPECT_EQ(p.reached(t0 + 10ms), 10000u);
    EXPECT_EQ(p.reached(t0 + 5s), 10000u);
    EXPECT_EQ(p.due(10000), t0 + 10ms) << "a cycle already reached stays due";
    EXPECT_EQ(p.due(10001), Pacer::Clock::time_point::max()) << "nothing later is due while paused";
    p.resume(t0 + 5s);
    // Only the 3 ms since resuming count: 10000 + 3000. The pause of nearly 5 s adds nothing.
    EXPECT_EQ(p.reached(t0 + 5s + 3ms), 13000u);
}

TEST(Pacer, ASpeedChangeKeepsTheCycleReached) {
    Pacer p(1e6, 1);
    p.start(0, t0);
    p.set_speed(4, t0 + 10ms);
    EXPECT_EQ(p.reached(t0 + 10ms), 10000u);
    // The new speed counts from the change, not from the start: 10000 + 1 ms at 4 = 14000. The
    // next change then adds 4 ms at 0.25, or 1000 cycles.
    EXPECT_EQ(p.reached(t0 + 11ms), 14000u);
    p.set_speed(0.25, t0 + 11ms);
    EXPECT_EQ(p.reached(t0 + 15ms), 15000u);
}

TEST(Pacer, KeysDoubleAndHalveWithinTheLimits) {
    EXPECT_EQ(Pacer::faster(1), 2);
    EXPECT_EQ(Pacer::slower(1), 0.5);
    // Doubling would give 1048576, so the result is held at 1e6. At the other end, half of 0.001
    // is raised to 1/1024.
    EXPECT_EQ(Pacer::faster(524288), 1e6);
    EXPECT_EQ(Pacer::faster(1e6), 1e6);
    EXPECT_EQ(Pacer::slower(1.0 / 1024), 1.0 / 1024);
    EXPECT_EQ(Pacer::slower(0.001), 1.0 / 1024);
}

}  // namespace
