// Link timing from line changes: each measurement's rule on small waveforms
// written as (time, lines) rows, the statistics, and the minimums' violations.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "model/link.h"
#include "model/link_timing.h"

namespace {

using model::LinkTiming;
using model::Timing;
using model::TimingSpread;
using model::TimingViolation;

constexpr uint8_t D = model::kLineData, C = model::kLineClock, L = model::kLineLatch;
using Wave = std::vector<std::pair<uint64_t, uint8_t>>;  // time, lines after the change

// Two bits (1, then 0) and the latch sequence, then the next frame's first bit:
//   data rises at 10, clock rises at 13 (bit 0: set-up 3, no low phase of its own)
//   data falls at 15 (hold of bit 0: 2), clock falls at 16 (high 3), rises at 18
//   (low 2, set-up 3); clock falls at 21 (high 3), latch 22..24 (gap 1, width 2)
//   data rises at 30 (no hold: after the latch), clock rises at 31 (set-up 1)
const Wave kTwoBits = {
    {10, D}, {13, D | C}, {15, C}, {16, 0}, {18, C}, {21, 0}, {22, L}, {24, 0}, {30, D}, {31, D | C},
};

void feed(LinkTiming& t, const Wave& w) {
    for (const auto& [time, lines] : w) t.on_lines(time, lines);
}

struct SpreadCase {
    const char* name;
    Timing timing;
    TimingSpread want;
};
void PrintTo(const SpreadCase& c, std::ostream* os) { *os << c.name; }

class TwoBits : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(TwoBits, EachMeasurementByItsRule) {
    LinkTiming t;
    feed(t, kTwoBits);
    EXPECT_EQ(t.spread(GetParam().timing), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Rules, TwoBits,
                         ::testing::Values(SpreadCase{"High", Timing::High, {2, 3, 3, 3}},
                                           SpreadCase{"Low", Timing::Low, {1, 2, 2, 2}},
                                           SpreadCase{"Setup", Timing::Setup, {3, 1, 3, 3}},
                                           SpreadCase{"Hold", Timing::Hold, {1, 2, 2, 2}},
                                           SpreadCase{"Latch", Timing::Latch, {1, 2, 2, 2}},
                                           SpreadCase{"Gap", Timing::Gap, {1, 1, 1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkTiming, UnchangedDataHasNoSetUpOrHold) {
    // Three bits of 1: the data line rises once, before the first edge.
    LinkTiming t;
    feed(t, {{5, D}, {7, D | C}, {9, D}, {11, D | C}, {13, D}, {15, D | C}, {17, D}, {18, D | L}, {19, D}});
    EXPECT_EQ(t.spread(Timing::Setup), (TimingSpread{1, 2, 2, 2}));
    EXPECT_EQ(t.spread(Timing::Hold).count, 0u);
    EXPECT_EQ(t.spread(Timing::High), (TimingSpread{3, 2, 2, 2}));
    EXPECT_EQ(t.spread(Timing::Low), (TimingSpread{2, 2, 2, 2}));
}

TEST(LinkTiming, LowerMedianAndLongLengths) {
    // High phases of 1, 2, 3 and 1000 time units: the lower median is 2.
    LinkTiming t;
    feed(t, {{0, C}, {1, 0}, {10, C}, {12, 0}, {20, C}, {23, 0}, {30, C}, {1030, 0}});
    EXPECT_EQ(t.spread(Timing::High), (TimingSpread{4, 1, 2, 1000}));
}

struct LimitCase {
    const char* name;
    Timing timing;
    uint64_t minimum;
    std::vector<TimingViolation> want;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TwoBitsLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TwoBitsLimits, ShorterOnesListedWithTimeLatchAndBit) {
    const LimitCase& c = GetParam();
    LinkTiming t;
    t.set_minimum(c.timing, c.minimum);
    feed(t, kTwoBits);
    EXPECT_EQ(t.violations(c.timing), c.want.size());
    EXPECT_EQ(t.first_violations(c.timing), c.want);
    for (Timing other : {Timing::High, Timing::Low, Timing::Setup, Timing::Hold, Timing::Latch}) {
        if (other != c.timing) {
            EXPECT_EQ(t.violations(other), 0u) << to_string(other);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Minimums, TwoBitsLimits,
    ::testing::Values(LimitCase{"SetupMet", Timing::Setup, 1, {}},
                      // the next frame's first bit (latch 1) has a set-up of 1
                      LimitCase{"SetupOfTwo", Timing::Setup, 2, {{31, 1, 0, 1}}},
                      LimitCase{
                          "SetupOfFour", Timing::Setup, 4, {{13, 0, 0, 3}, {18, 0, 1, 3}, {31, 1, 0, 1}}},
                      LimitCase{"Hold", Timing::Hold, 3, {{13, 0, 0, 2}}},
                      LimitCase{"High", Timing::High, 4, {{13, 0, 0, 3}, {18, 0, 1, 3}}},
                      LimitCase{"Low", Timing::Low, 3, {{18, 0, 1, 2}}},
                      // the latch pulse: its rising edge, its latch, the frame's bit count
                      LimitCase{"Latch", Timing::Latch, 3, {{22, 0, 2, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkTiming, KeepsTheFirstTenOfManyViolations) {
    LinkTiming t;
    t.set_minimum(Timing::High, 2);
    Wave w;
    for (uint64_t i = 0; i < 25; ++i) {
        w.push_back({10 * i + 1, C});
        w.push_back({10 * i + 2, 0});  // high for 1
    }
    feed(t, w);
    EXPECT_EQ(t.violations(Timing::High), 25u);
    ASSERT_EQ(t.first_violations(Timing::High).size(), LinkTiming::kKeptViolations);
    EXPECT_EQ(t.first_violations(Timing::High)[9], (TimingViolation{91, 0, 9, 1}));
}

TEST(LinkTiming, TheObserverFeedsIt) {
    model::LinkObserver obs(1);
    for (const auto& [time, lines] : kTwoBits) obs.on_out(lines, time);
    EXPECT_EQ(obs.timing().spread(Timing::High), (TimingSpread{2, 3, 3, 3}));
    EXPECT_EQ(obs.timing().spread(Timing::Latch), (TimingSpread{1, 2, 2, 2}));
}

}  // namespace
