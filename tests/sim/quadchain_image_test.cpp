// The real quadchain.elf from reset on a chain of four emulated drivers:
// exactly three chained frames, each driver's settings and pattern, main's
// return into the final loop, and silence afterwards. Every case runs with
// the ports' output registers powering up all 0 and all 1 (the hardware
// leaves them undefined), one shared run per power-up state.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "tests/support/edge_times.h"
#include "tests/support/power_up.h"
#include "sim/checks/rules.h"

namespace rules = sim::checks::rules;

namespace {

using testsupport::EdgeTimes;  // every change of the link lines, with its cycle

const sim::core::Image& image() {
    static const sim::core::Image img =
        sim::core::Image::load_file(std::string(SIM_FIRMWARE_DIR) + "/quadchain.elf");
    return img;
}

// From reset through the three frames and 20,000,000 cycles beyond.
struct ChainRun {
    static constexpr uint64_t kAfter = 20'000'000;
    static constexpr uint64_t kSettle = 1'000;
    explicit ChainRun(uint64_t seed) {
        sim::core::Options opts;
        opts.drivers = 4;
        opts.power_up_seed = seed;
        emu = std::make_unique<sim::core::Emulator>(image(), opts);
        emu->add_sink(edges);
        // A bound no working run comes near (the three frames take about
        // 300,000 cycles): a fault that loses a latch fails instead of hanging.
        sim::core::Until u;
        u.latches = 3;
        u.cycle = 100'000'000;
        emu->run(u);
        third = emu->cycles();
        emu->run_until_cycle(third + kSettle);  // the latch sequence ends
        changes = emu->board().link.line_changes();
        emu->run_until_cycle(third + kAfter);
    }
    EdgeTimes edges;  // a sink of emu: made before it, gone after it
    std::unique_ptr<sim::core::Emulator> emu;
    uint64_t third = 0, changes = 0;
};

class Quadchain : public ::testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override {
        auto& r = runs_[GetParam()];
        if (!r) r = std::make_unique<ChainRun>(GetParam());
        emu_ = r->emu.get();
        edges_ = &r->edges;
        third_ = r->third;
        changes_ = r->changes;
    }
    static void TearDownTestSuite() { runs_.clear(); }
    static constexpr uint64_t kAfter = ChainRun::kAfter;
    static constexpr uint64_t kSettle = ChainRun::kSettle;
    static std::map<uint64_t, std::unique_ptr<ChainRun>> runs_;
    sim::core::Emulator* emu_ = nullptr;
    const EdgeTimes* edges_ = nullptr;
    uint64_t third_ = 0, changes_ = 0;
};
std::map<uint64_t, std::unique_ptr<ChainRun>> Quadchain::runs_;

TEST_P(Quadchain, TwoControlChainFramesWithEachDriversSettings) {
    const auto& latches = emu_->board().link.latches();
    ASSERT_EQ(latches.size(), 3u);
    const uint8_t brightness[4] = {15, 31, 47, 63};  // drivers 1..4
    for (size_t f = 0; f < 2; ++f) {
        const auto& l = latches[f];
        EXPECT_EQ(l.bits, 4u * 769u);
        ASSERT_EQ(l.drivers.size(), 4u);
        for (size_t d = 0; d < 4; ++d) {
            SCOPED_TRACE(::testing::Message() << "frame " << f << " driver " << d + 1);
            const auto& dr = l.drivers[d];
            ASSERT_EQ(dr.kind, model::FrameKind::Control);
            EXPECT_EQ(dr.ctl.write_code, rules::kWriteCode);
            EXPECT_TRUE(dr.ctl.LSDVLT);
            EXPECT_FALSE(dr.ctl.ESPWM);
            EXPECT_TRUE(dr.ctl.RFRESH);
            EXPECT_TRUE(dr.ctl.TMGRST);
            EXPECT_TRUE(dr.ctl.DSPRPT);
            for (uint8_t bc : dr.ctl.BC) EXPECT_EQ(bc, brightness[d]);
            for (uint8_t mc : dr.ctl.MC) EXPECT_EQ(mc, 3);
            for (uint8_t dc : dr.ctl.DC) EXPECT_EQ(dc, 127);
            EXPECT_EQ(dr.bits, latches[0].drivers[d].bits);  // both frames identical
        }
    }
}

TEST_P(Quadchain, ThenOneGrayscaleChainFrameWithThePattern) {
    const auto& latches = emu_->board().link.latches();
    ASSERT_EQ(latches.size(), 3u);
    const auto& l = latches[2];
    EXPECT_EQ(l.bits, 4u * 769u);
    ASSERT_EQ(l.drivers.size(), 4u);
    for (size_t d = 0; d < 4; ++d) {
        SCOPED_TRACE(::testing::Message() << "driver " << d + 1);
        ASSERT_EQ(l.drivers[d].kind, model::FrameKind::Grayscale);
        const auto& gs = l.drivers[d].gs;
        // LED 0: red on driver 1, green on 2, blue on 3, white on 4.
        for (size_t c = 0; c < 3; ++c) {
            const bool lit = d == 3 || c == d;
            EXPECT_EQ(gs[c], lit ? 65535 : 0) << "channel " << c;
        }
        for (size_t c = 3; c < 48; ++c) EXPECT_EQ(gs[c], 65535) << "channel " << c;
    }
    const auto& shown = emu_->board().link.shown();
    for (size_t d = 0; d < 4; ++d) {
        EXPECT_TRUE(shown[d].has_gs);
        EXPECT_EQ(shown[d].gs, l.drivers[d].gs);
    }
}

TEST_P(Quadchain, MainReturnsAndTheCoreStaysInTheFinalLoop) {
    ASSERT_TRUE(emu_->main_returned());
    EXPECT_GT(emu_->main_return_cycle(), emu_->board().link.latches().back().time);
    // After the return only the start-up's final loop runs: one or two blocks.
    const auto& after = emu_->blocks_after_main();
    ASSERT_FALSE(after.empty());
    EXPECT_LE(after.size(), 2u);
    const auto dh = image().symbol("Default_Handler");
    ASSERT_TRUE(dh);
    for (uint32_t a : after) EXPECT_NE(a, dh->address());
    EXPECT_GE(emu_->cycles(), third_ + kAfter);
}

TEST_P(Quadchain, NoLineChangesAfterTheThirdFrame) {
    EXPECT_EQ(emu_->latches(), 3u);
    EXPECT_EQ(emu_->board().link.line_changes(), changes_);
    EXPECT_LT(emu_->board().link.last_change_time(), third_ + kSettle);
    EXPECT_EQ(emu_->board().link.lines() & (model::kLineClock | model::kLineLatch), 0);
}

TEST_P(Quadchain, EveryLineChangeAtACycleOfItsOwn) {
    // Three chain frames of 3076 rising and falling clock edges each.
    EXPECT_GT(edges_->changes, 3u * 2u * 3076u);
    EXPECT_EQ(edges_->not_later, 0u);
    EXPECT_EQ(emu_->inexact_stamps(), 0u);
}

TEST_P(Quadchain, NoFaultAndTheStackWithinItsReserve) {
    EXPECT_FALSE(emu_->faulted()) << emu_->fault().describe();
    EXPECT_TRUE(emu_->board().link.faults().empty());
    EXPECT_EQ(emu_->interrupts_taken(), 0u);
    EXPECT_GT(emu_->stack_peak(), 0u);
    EXPECT_LT(emu_->stack_peak(), sim::core::kStackTop - sim::core::kStackFloor);
    EXPECT_EQ(emu_->board().rom.calls().size(), 2u);  // tables 25 and 5 only
}

INSTANTIATE_TEST_SUITE_P(PowerUp, Quadchain, ::testing::ValuesIn(testsupport::kPowerUps),
                         [](const auto& info) { return testsupport::power_up_name(info.param); });

}  // namespace
