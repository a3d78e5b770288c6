// The soak under each time model: the checker's windows hold whichever way
// the cycles are counted, and the cycles a frame takes to send follow the
// model's rules: under core every instruction costs at least the one cycle
// it costs under one and a load two, and each wait state adds to that.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "sim/soak/report.h"
#include "sim/soak/run.h"
#include "tests/soak/images.h"

namespace {

using sim::core::Timing;
using sim::core::TimingOptions;

struct ModelCase {
    const char* name;
    TimingOptions timing;
    const char* named;  // as the report names it
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

const ModelCase kModels[] = {
    {"One", {Timing::One, 0, 0, {}}, "one, every instruction one cycle"},
    {"Core", {Timing::Core, 0, 0, {}}, "core, flash wait 0, bus wait 0"},
    {"CoreFlashWait2", {Timing::Core, 2, 0, {}}, "core, flash wait 2, bus wait 0"},
    {"CoreBusWait3", {Timing::Core, 0, 3, {}}, "core, flash wait 0, bus wait 3"},
    // The slowest the options allow: every span many times its length at none.
    {"CoreWaitsAt15", {Timing::Core, 15, 15, {}}, "core, flash wait 15, bus wait 15"},
};

sim::soak::SoakResult soak(const TimingOptions& timing) {
    sim::soak::SoakParams p;
    p.cycles = 90'000'000;  // 30 board-seconds at 3 MHz: runs return, and effects follow them
    p.seed = 3;
    p.presses = 25;
    p.timing = timing;
    return sim::soak::run_soak(soak_test::fxstrip(), p);
}

class SoakModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(SoakModel, PassesAndNamesItsModel) {
    const ModelCase& c = GetParam();
    const sim::soak::SoakResult r = soak(c.timing);
    EXPECT_TRUE(r.passed()) << r.totals.error_count() << " errors, faults " << r.faults()
                            << (r.errors.empty() ? "" : ", first: " + r.errors.front().what);
    EXPECT_EQ(r.timing.model, c.timing.model);
    EXPECT_EQ(sim::soak::model_name(r.timing), c.named);
    // One call sends each grayscale frame; the last may not have returned when the run ends.
    EXPECT_GT(r.frames_sent.calls, 0u);
    EXPECT_LE(r.frames_sent.calls, r.totals.frames_checked);
    EXPECT_GE(r.frames_sent.calls + 1, r.totals.frames_checked);
}

INSTANTIATE_TEST_SUITE_P(Models, SoakModel, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoakModels, CyclesPerFrameFollowTheModel) {
    const double one = soak(kModels[0].timing).frames_sent.mean();
    const double core = soak(kModels[1].timing).frames_sent.mean();
    const double flash = soak(kModels[2].timing).frames_sent.mean();
    const double bus = soak(kModels[3].timing).frames_sent.mean();
    EXPECT_GT(one, 0.0);
    EXPECT_GT(core, one);
    EXPECT_GT(flash, core);
    EXPECT_GT(bus, core);
}

// Wait states mean nothing when every instruction is one cycle: the run
// under one with them asked for is the run under one without.
TEST(SoakModels, OneIgnoresWaitStates) {
    const sim::soak::SoakResult plain = soak({Timing::One, 0, 0, {}});
    const sim::soak::SoakResult waits = soak({Timing::One, 5, 7, {}});
    EXPECT_EQ(waits.timing.flash_wait, 0u);
    EXPECT_EQ(waits.timing.bus_wait, 0u);
    EXPECT_EQ(waits.frames_sent.cycles, plain.frames_sent.cycles);
    EXPECT_EQ(waits.totals.frames_checked, plain.totals.frames_checked);
}

}  // namespace
