// The thirteen effect routines, one call each on the board model, checked
// frame by frame against the expected cycles written from the effects' rules:
// the frames the driver decodes, the pauses (length and the latch count before
// each) and the state GSdata is left in. The buffer is dirty before every call,
// so any frame that depended on what it held would differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "model/host.h"
#include "tests/fxstrip/fxstrip_api.h"
#include "sim/checks/rules.h"

namespace rules = sim::checks::rules;

namespace {

struct EffectCase {
    int effect;  // selector value 1..13, the key of rules::effect_cycle
    void (*routine)(void);
};

const EffectCase kEffectCases[] = {
    {1, breath_fresh_Red},
    {2, breath_fresh_Green},
    {3, breath_fresh_Blue},
    {4, breath_fresh_Yellow},
    {5, breath_fresh_Pink},
    {6, breath_fresh_Teal},
    {7, breath_fresh_White},
    {8, ChasingEffect_Red},
    {9, ChasingEffect_Green},
    {10, ChasingEffect_Blue},
    {11, ChasingEffectFade_Red},
    {12, ChasingEffect_Custom},
    {13, breath_fresh_BreathingWithCorlorChanging},
};

void PrintTo(const EffectCase& c, std::ostream* os) { *os << rules::effect_name(c.effect); }

// Values no effect sends: high bits set, negative, full scale.
void dirty_buffer() {
    for (int c = 0; c < 48; ++c) {
        GSdata[c] = (c % 3 == 0) ? -1 : (c % 3 == 1) ? 0x1ABCD : 65535;
    }
}

class EffectRun : public ::testing::Test {
protected:
    void SetUp() override {
        host_.board.set_recording(false);
        host_.board.rom.set_recording(false);
        dirty_buffer();
    }

    // Checks every latch of the run against `calls` calls of `cycle`.
    void expect_frames(const rules::Cycle& cycle, int calls) {
        const auto& latches = host_.board.link.latches();
        ASSERT_EQ(latches.size(), cycle.frames.size() * static_cast<size_t>(calls));
        for (size_t n = 0; n < latches.size(); ++n) {
            const auto& d = latches[n].drivers.at(0);
            ASSERT_EQ(d.kind, model::FrameKind::Grayscale) << "frame " << n;
            const auto& want = cycle.frames[n % cycle.frames.size()];
            ASSERT_EQ(d.gs, want) << "frame " << n << " (frame " << n % cycle.frames.size()
                                  << " of its call)";
        }
    }

    void expect_pauses(const rules::Cycle& cycle, int calls) {
        std::vector<model::Pause> got = host_.board.pauses();
        ASSERT_EQ(got.size(), cycle.pauses.size() * static_cast<size_t>(calls));
        for (size_t p = 0; p < got.size(); ++p) {
            const auto& want = cycle.pauses[p % cycle.pauses.size()];
            const uint64_t call = p / cycle.pauses.size();
            EXPECT_EQ(got[p].cycles, want.cycles) << "pause " << p;
            EXPECT_EQ(got[p].latches_before,
                      call * cycle.frames.size() + static_cast<uint64_t>(want.after_frame) + 1)
                << "pause " << p << " lies after the wrong frame";
        }
    }

    void expect_buffer_is(const rules::Frame& last) {
        for (int c = 0; c < 48; ++c) {
            EXPECT_EQ(GSdata[c], static_cast<int>(last[static_cast<size_t>(c)]))
                << "GSdata[" << c << "] after the call";
        }
    }

    void expect_clean_link() {
        for (const auto& f : host_.board.link.faults()) {
            ADD_FAILURE() << "protocol fault: " << f.describe();
        }
    }

    model::HostBoard host_;
};

class EffectCycle : public EffectRun, public ::testing::WithParamInterface<EffectCase> {};

// Two calls back to back: each sends exactly its cycle, so nothing persists
// from one call to the next (the selector repeats an effect this way) and
// the second call starts from the buffer the first one left.
TEST_P(EffectCycle, EachCallSendsItsCycle) {
    const EffectCase& c = GetParam();
    const rules::Cycle want = rules::effect_cycle(c.effect);
    c.routine();
    expect_buffer_is(want.frames.back());
    c.routine();
    expect_frames(want, 2);
    expect_pauses(want, 2);
    expect_buffer_is(want.frames.back());
    expect_clean_link();
}

INSTANTIATE_TEST_SUITE_P(AllThirteen, EffectCycle, ::testing::ValuesIn(kEffectCases),
                         [](const auto& info) { return rules::effect_name(info.param.effect); });

}  // namespace
