// The benchmark's runs and their options. The engine's settings change how
// the run is computed, never what it computes: with every block left to the
// engine, without idle skipping and with an observer on every block the run
// is the same to the cycle (the core's and the busy wait's own rules), and
// stamping each access at its block's end still plays the same 13 effects.
// The time model changes the cycles only as its rules say: under core every
// instruction costs at least its one cycle under one, and the loads two.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/bench/runs.h"
#include "sim/core/elf.h"
#include "sim/core/observer.h"

namespace {

const sim::core::Image& fxstrip() {
    static const sim::core::Image img = sim::core::Image::load_file(LEDFW_FXSTRIP_ELF);
    return img;
}
const sim::core::Image& quadchain() {
    static const sim::core::Image img = sim::core::Image::load_file(LEDFW_QUADCHAIN_ELF);
    return img;
}

sim::core::TimingOptions model(sim::core::Timing t) {
    sim::core::TimingOptions o;
    o.model = t;
    return o;
}

// Counts the blocks it is shown.
class Blocks : public sim::core::ExecutionObserver {
public:
    void block(uint32_t /*addr*/, uint32_t /*size*/) override { ++count; }
    uint64_t count = 0;
};

// The run every case is held to: the default settings, under the default
// time model.
const sim::bench::EffectsRun& reference() {
    static const sim::bench::EffectsRun r = sim::bench::effects_once(fxstrip());
    return r;
}

// 13 effects played: a press after the set-up and one as each effect began,
// the 13th returning the selector to idle.
void expect_thirteen_effects(const sim::bench::EffectsRun& r) {
    EXPECT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.presses.size(), 14u);
    EXPECT_EQ(r.key_flag, 0);
}

TEST(EffectsOnce, TheReferencePlaysThirteenEffects) {
    expect_thirteen_effects(reference());
    EXPECT_EQ(reference().ctl.calls, 2u);  // the two control frames of the set-up
    EXPECT_GT(reference().gs.calls, 0u);
    EXPECT_EQ(reference().gsdata.size(), 48u);
}

struct SameRunCase {
    const char* name;
    sim::bench::EffectsRunOptions opts;
    bool observed = false;  // an observer on every block
};

void PrintTo(const SameRunCase& c, std::ostream* os) { *os << c.name; }

class EffectsOnceSettings : public ::testing::TestWithParam<SameRunCase> {};

TEST_P(EffectsOnceSettings, TheSameRunToTheCycle) {
    sim::bench::EffectsRunOptions opts = GetParam().opts;
    Blocks blocks;
    if (GetParam().observed) opts.observer = &blocks;
    const sim::bench::EffectsRun r = sim::bench::effects_once(fxstrip(), opts);
    const sim::bench::EffectsRun& ref = reference();
    expect_thirteen_effects(r);
    EXPECT_EQ(r.cycles, ref.cycles);
    EXPECT_EQ(r.presses, ref.presses);
    EXPECT_EQ(r.gs.calls, ref.gs.calls);
    EXPECT_EQ(r.gs.cycles, ref.gs.cycles);  // every grayscale frame as long
    EXPECT_EQ(r.ctl.cycles, ref.ctl.cycles);
    EXPECT_EQ(r.gsdata, ref.gsdata);  // the last frame
    EXPECT_EQ(r.stack, ref.stack);
    if (GetParam().observed) {
        EXPECT_GT(blocks.count, 0u);
    }
    // Each setting took effect.
    if (!opts.idle_skip) {
        EXPECT_EQ(r.skipped, 0u);
    } else {
        EXPECT_GT(r.skipped, 0u);
    }
    if (!opts.fast_blocks) {
        EXPECT_EQ(r.fast_passes, 0u);
    } else {
        EXPECT_GT(r.fast_passes, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, EffectsOnceSettings,
                         ::testing::Values(SameRunCase{"NoFastBlocks", {.fast_blocks = false}},
                                           SameRunCase{"NoIdleSkipping", {.idle_skip = false}},
                                           SameRunCase{"EveryBlockObserved", {}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EffectsOnce, StampsAtTheBlocksEndPlayTheSameEffects) {
    const sim::bench::EffectsRun r = sim::bench::effects_once(fxstrip(), {.exact_stamps = false});
    expect_thirteen_effects(r);
    EXPECT_EQ(r.fast_passes, 0u);  // the core's own passes need exact stamps
    EXPECT_EQ(r.gsdata, reference().gsdata);
    EXPECT_EQ(r.gs.calls, reference().gs.calls);
}

TEST(EffectsOnce, TheNoteHearsOfEachEffect) {
    std::vector<std::string> notes;
    const sim::bench::EffectsRun r =
        sim::bench::effects_once(fxstrip(), {.note = [&](const std::string& s) { notes.push_back(s); }});
    ASSERT_TRUE(r.ok) << r.problem;
    ASSERT_EQ(notes.size(), 13u);
    EXPECT_EQ(notes.front(), "fxstrip: effect 1 of 13");
    EXPECT_EQ(notes.back(), "fxstrip: effect 13 of 13");
}

// The default time model is the core's; under one the same effects take
// fewer cycles, each frame too.
TEST(EffectsOnce, TheCoresTimingsByDefault) {
    const sim::bench::EffectsRun core =
        sim::bench::effects_once(fxstrip(), {.timing = model(sim::core::Timing::Core)});
    const sim::bench::EffectsRun one =
        sim::bench::effects_once(fxstrip(), {.timing = model(sim::core::Timing::One)});
    expect_thirteen_effects(one);
    EXPECT_EQ(core.cycles, reference().cycles);
    EXPECT_EQ(core.gs.cycles, reference().gs.cycles);
    EXPECT_LT(one.cycles, core.cycles);
    EXPECT_LT(one.gs.mean(), core.gs.mean());
    EXPECT_LT(one.ctl.mean(), core.ctl.mean());
    EXPECT_EQ(one.gs.calls, core.gs.calls);
    EXPECT_EQ(one.gsdata, core.gsdata);
}

TEST(QuadchainFrames, CoreAboveOne) {
    const sim::bench::ChainRun one = sim::bench::quadchain_frames(quadchain(), model(sim::core::Timing::One));
    const sim::bench::ChainRun core = sim::bench::quadchain_frames(quadchain());
    for (const sim::bench::ChainRun* r : {&one, &core}) {
        EXPECT_EQ(r->fault, "");
        EXPECT_EQ(r->gs.calls, 1u);   // one chained grayscale frame
        EXPECT_EQ(r->ctl.calls, 2u);  // two chained control frames
    }
    EXPECT_LT(one.gs.mean(), core.gs.mean());
    EXPECT_LT(one.ctl.mean(), core.ctl.mean());
}

// The link's timing: the same edges under both models, each span at least
// as long under core.
struct LinkCase {
    const char* name;
    const sim::core::Image& (*image)();
    sim::bench::LinkTimingRun run;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTimingModels : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTimingModels, EverySpanAtLeastAsLongUnderCore) {
    sim::bench::LinkTimingRun one = GetParam().run, core = GetParam().run;
    one.timing = model(sim::core::Timing::One);
    core.timing = model(sim::core::Timing::Core);
    const sim::bench::LinkSpreads a = sim::bench::link_timing(GetParam().image(), one);
    const sim::bench::LinkSpreads b = sim::bench::link_timing(GetParam().image(), core);
    for (size_t t = 0; t < model::kTimings; ++t) {
        SCOPED_TRACE(model::to_string(static_cast<model::Timing>(t)));
        EXPECT_GT(a[t].count, 0u);
        EXPECT_EQ(a[t].count, b[t].count);
        EXPECT_GE(a[t].min, 1u);
        EXPECT_LE(a[t].min, b[t].min);
        EXPECT_LE(a[t].median, b[t].median);
        EXPECT_LE(a[t].max, b[t].max);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, LinkTimingModels,
    ::testing::Values(LinkCase{"FxstripTenFrames", fxstrip, {.drivers = 1, .latches = 10, .press = true}},
                      LinkCase{"QuadchainThreeFrames", quadchain, {.drivers = 4, .latches = 3}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
