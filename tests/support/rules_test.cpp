// The expected-behaviour module against the literal values the effects'
// descriptions state, so every suite built on it starts from checked ground.
#include <gtest/gtest.h>

#include "sim/checks/rules.h"
#include "tests/support/gamma_entries.h"

namespace rules = sim::checks::rules;

namespace {

using rules::effect_cycle;
using rules::grey;

// Checks the frames and pauses that effect_cycle builds, and the grey and advance helpers, against
// literal numbers. The three accessors read one LED's colours from a flat frame that holds red,
// green and blue side by side, so LED 7's red is entry 21. Frames are indexed from 0, so a step's
// number is also its frame's index until a step repeats.
uint16_t red(const rules::Frame& f, int led) { return f[3 * led]; }
uint16_t green(const rules::Frame& f, int led) { return f[3 * led + 1]; }
uint16_t blue(const rules::Frame& f, int led) { return f[3 * led + 2]; }

TEST(Rules, GreyTellingEntries) {
    for (const auto& e : testsupport::kGammaEntries) EXPECT_EQ(grey(e.level), e.value) << "level " << e.level;
}

TEST(Rules, FrameCountsAndPauseTotals) {
    struct Row {
        int effect;
        size_t frames;
        uint64_t pause_total;
    };
    // Effect, frames in one cycle, sum of its pauses in cycles: effect 8's 16,000,000 over 16
    // frames averages 1,000,000 a frame.
    const Row rows[] = {{1, 480, 25'000'000}, {2, 480, 0},          {7, 480, 0},
                        {8, 16, 16'000'000},  {10, 16, 16'000'000}, {11, 32, 24'000'000},
                        {12, 16, 20'000'000}, {13, 1024, 500'000}};
    for (const Row& r : rows) {
        const auto c = effect_cycle(r.effect);
        uint64_t total = 0;
        for (const auto& p : c.pauses) total += p.cycles;
        EXPECT_EQ(c.frames.size(), r.frames) << "effect " << r.effect;
        EXPECT_EQ(total, r.pause_total) << "effect " << r.effect;
    }
}

TEST(Rules, StatedFramesOfTheEffects) {
    const auto red_breath = effect_cycle(1);
    EXPECT_EQ(red(red_breath.frames[239], 0), 54661);
    // Frames 4 and 475 lie equally far from the two ends of the 480 (479 - 475 = 4), so both hold
    // level 4's entry, 1.
    EXPECT_EQ(red(red_breath.frames[4], 7), 1);
    EXPECT_EQ(red(red_breath.frames[475], 15), 1);
    EXPECT_EQ(red_breath.pauses, (std::vector<rules::Pause>{{239, 25'000'000}}));

    const auto chase = effect_cycle(8);  // step 14 wraps past LED 15
    EXPECT_EQ(red(chase.frames[14], 14), 5000);
    EXPECT_EQ(red(chase.frames[14], 15), 10000);
    // Positions count modulo 16: two past step 14 is LED 0, and LED 8 lies half a ring further
    // with the same value.
    EXPECT_EQ(red(chase.frames[14], 0), 30000);
    EXPECT_EQ(red(chase.frames[14], 8), 30000);

    const auto custom =
        effect_cycle(12);  // the lap's last step: yellow on LEDs 15, 0, 1; orange on 7, 8, 9; the rest blue
    EXPECT_EQ(red(custom.frames[15], 15), 10340);
    EXPECT_EQ(green(custom.frames[15], 1), 13380);
    EXPECT_EQ(red(custom.frames[15], 9), 40950);
    EXPECT_EQ(blue(custom.frames[15], 3), 20000);

    const auto fade = effect_cycle(11);
    const uint16_t step1[6] = {2, 4, 8, 13, 19, 28};
    for (int j = 0; j < 6; ++j) {
        // The same six values appear twice, 8 LEDs apart.
        EXPECT_EQ(red(fade.frames[1], 1 + j), step1[j]);
        EXPECT_EQ(red(fade.frames[1], 9 + j), step1[j]);
    }
    EXPECT_EQ(red(fade.frames[11], 0), 23206);
    EXPECT_EQ(fade.frames[15], fade.frames[16]);  // step 15 twice: the 16th and 17th frame
    EXPECT_EQ(fade.frames.front(), rules::Frame{});
    EXPECT_EQ(fade.frames.back(), rules::Frame{});

    const auto cc = effect_cycle(13);
    EXPECT_EQ(green(cc.frames[255], 3), 65535);
    EXPECT_EQ(red(cc.frames[768], 3), 65535);
    EXPECT_EQ(blue(cc.frames[1023], 15), 33193);
    EXPECT_EQ(cc.pauses, (std::vector<rules::Pause>{{511, 250'000}, {1023, 250'000}}));
}

TEST(Rules, SelectorWraps) {
    EXPECT_EQ(rules::advance(0, 1), 1);
    // The sum wraps at 14, the 13 effects and 0: 12 + 2 gives 0, 12 + 3 gives 1.
    EXPECT_EQ(rules::advance(12, 2), 0);
    EXPECT_EQ(rules::advance(12, 3), 1);
    EXPECT_EQ(rules::advance(0, 14), 0);
}

}  // namespace
