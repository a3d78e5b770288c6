// Seeds side by side: each run of several on their own threads is the run of
// its seed alone, and the progress adds the runs up.
#include <gtest/gtest.h>

#include <vector>

#include "sim/soak/parallel.h"
#include "tests/soak/images.h"

namespace {

// Runs three short soaks together with seeds 41, 42 and 43, then runs each seed alone and compares
// the results field by field. Both sides take their parameters from the same helper, so run i must
// behave as base seed plus i. One callback gathers progress snapshots, the other the ends of runs.
// Both append to plain vectors without a lock, so the test relies on neither callback overlapping
// with itself.
sim::soak::SoakParams short_run(uint64_t seed) {
    sim::soak::SoakParams p;
    p.cycles = 30'000'000;  // 10 board-seconds at 3 MHz
    p.seed = seed;
    p.presses = 25;
    return p;
}

TEST(ParallelSoak, EachRunIsItsSeedsRunAlone) {
    constexpr unsigned kRuns = 3;
    std::vector<sim::soak::ParallelProgress> seen;
    struct Ended {
        unsigned index, finished;
        uint64_t frames_checked;
    };
    std::vector<Ended> ended;
    const auto together = sim::soak::run_soaks(
        soak_test::fxstrip(), short_run(41), kRuns,
        [&](const sim::soak::ParallelProgress& p) { seen.push_back(p); }, std::chrono::milliseconds(50),
        [&](unsigned i, const sim::soak::SoakResult& r, unsigned finished) {
            ended.push_back({i, finished, r.totals.frames_checked});
        });
    // Fatal, because the checks below index the results by run number.
    ASSERT_EQ(together.size(), kRuns);
    // Each run reported once as it ended, with the running count 1, 2, 3,
    // and the result it returned.
    ASSERT_EQ(ended.size(), kRuns);
    std::vector<bool> reported(kRuns, false);
    for (size_t k = 0; k < ended.size(); ++k) {
        EXPECT_EQ(ended[k].finished, k + 1);
        // Must stop the test before the index is used on the two vectors. With exactly kRuns
        // entries, all in range and none repeated, every run is accounted for.
        ASSERT_LT(ended[k].index, kRuns);
        EXPECT_FALSE(reported[ended[k].index]) << "run " << ended[k].index << " reported twice";
        reported[ended[k].index] = true;
        EXPECT_EQ(ended[k].frames_checked, together[ended[k].index].totals.frames_checked);
    }
    for (unsigned i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(::testing::Message() << "seed " << 41 + i);
        const sim::soak::SoakResult alone = sim::soak::run_soak(soak_test::fxstrip(), short_run(41 + i));
        const sim::soak::SoakResult& r = together[i];
        EXPECT_TRUE(r.passed());
        EXPECT_EQ(r.schedule.cycles, alone.schedule.cycles);
        EXPECT_EQ(r.cycles, alone.cycles);
        EXPECT_EQ(r.presses_delivered, alone.presses_delivered);
        EXPECT_EQ(r.interrupts_taken, alone.interrupts_taken);
        EXPECT_EQ(r.totals.frames_checked, alone.totals.frames_checked);
        EXPECT_EQ(r.totals.runs, alone.totals.runs);
        EXPECT_EQ(r.stack_peak, alone.stack_peak);
    }
    // Different seeds, different schedules.
    EXPECT_NE(together[0].schedule.cycles, together[1].schedule.cycles);
    EXPECT_NE(together[1].schedule.cycles, together[2].schedule.cycles);

    ASSERT_FALSE(seen.empty());
    const sim::soak::ParallelProgress& last = seen.back();
    EXPECT_EQ(last.cycles_total, kRuns * 30'000'000u);
    // Held to the cycles the runs returned, not to the 90,000,000 asked for, so a run need not
    // stop exactly on its limit.
    EXPECT_EQ(last.cycles_done, together[0].cycles + together[1].cycles + together[2].cycles);
    EXPECT_EQ(last.runs_finished, kRuns);
    EXPECT_EQ(last.frames_checked, together[0].totals.frames_checked + together[1].totals.frames_checked +
                                       together[2].totals.frames_checked);
    EXPECT_EQ(last.errors, 0u);
    // Equal neighbours pass: a snapshot may show no new cycles, but the sum must not fall.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].cycles_done, seen[i - 1].cycles_done);
}

}  // namespace
