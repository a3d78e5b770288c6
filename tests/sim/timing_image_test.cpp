// Both images under both time models: the bit step of the link counted by
// hand from the processor's instruction timing table, and the frames'
// contents the same under both models (only their cycles move).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/link.h"
#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/debug/packets.h"
#include "sim/debug/rsp.h"

namespace {

sim::core::Image image(const std::string& name) {
    return sim::core::Image::load_file(std::string(SIM_FIRMWARE_DIR) + "/" + name + ".elf");
}

// The cycles between rising edges of the shift clock.
struct ClockRises : sim::core::FrameSink {
    bool wants_lines() const override { return true; }
    void lines(uint64_t cycle, uint8_t lines) override {
        const bool high = (lines & model::kLineClock) != 0;
        if (high && !was_high && seen) ++gaps[cycle - last];
        if (high && !was_high) {
            last = cycle;
            seen = true;
        }
        was_high = high;
    }
    uint64_t most_common() const {
        uint64_t best = 0, n = 0;
        for (const auto& [gap, count] : gaps) {
            if (count > n) {
                best = gap;
                n = count;
            }
        }
        return best;
    }
    std::map<uint64_t, uint64_t> gaps;
    uint64_t last = 0;
    bool was_high = false, seen = false;
};

struct BitStepCase {
    const char* image;
    int drivers;
    uint64_t latches;  // run until then (the first grayscale frame included)
    uint64_t one, core;
};
void PrintTo(const BitStepCase& c, std::ostream* os) { *os << c.image; }

// fxstrip, a bit inside a word: LDRH 2, UBFX 1, BFI 1, STRH 1 (data); LDRH
// 2, BIC 1, STRH 1 (clock low); NOP 1; LDRH 2, ORR 1, STRH 1 (clock high):
// 14 cycles, 11 instructions. No load pipelines: each LDRH follows a store.
// quadchain, a bit of 1 (its branch not taken): from the clock-high store,
// STRH 1, BX LR 3; LSLS, MOV.W, MOV.W, BPL.W not taken 1 each; then three
// calls of BL 2 and the pin helper's literal LDR 2, table LDR 2, LDRH 2 (no
// pipelining: each load's address is the load before's result), ORRS or BIC
// 1, STRH 1, BX LR 3, with MOVS, MOVS 1 each before the second and third
// calls and a NOP before the third; up to the third helper's store: 48
// cycles, 30 instructions. (A store with an immediate offset is one cycle,
// Load/store timings: the figures were 17 and 51 while it counted two.)
const BitStepCase kBitSteps[] = {
    {"fxstrip", 1, 3, 11, 14},
    {"quadchain", 4, 3, 30, 48},
};

class BitStep : public ::testing::TestWithParam<BitStepCase> {};

TEST_P(BitStep, IsTheTablesCountUnderEachModel) {
    const BitStepCase& c = GetParam();
    const sim::core::Image img = image(c.image);
    for (const auto model : {sim::core::Timing::One, sim::core::Timing::Core}) {
        sim::core::Options opts;
        opts.drivers = c.drivers;
        opts.timing.model = model;
        sim::core::Emulator emu(img, opts);
        ClockRises rises;
        emu.add_sink(rises);
        emu.press_after_latch(2);  // fxstrip sends grayscale frames once an effect runs
        ASSERT_EQ(emu.run_until_latches(c.latches), sim::core::StopReason::Latches) << emu.fault().describe();
        EXPECT_EQ(rises.most_common(), model == sim::core::Timing::One ? c.one : c.core)
            << sim::core::to_string(model);
        EXPECT_EQ(emu.inexact_stamps(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, BitStep, ::testing::ValuesIn(kBitSteps),
                         [](const auto& info) { return std::string(info.param.image); });

// The same presses (after frames, so at the same point of the program under
// both models) give the same frames, bit for bit; each later under `core`.
TEST(TimeModels, FramesAreTheSameUnderBothModels) {
    const sim::core::Image img = image("fxstrip");
    auto run = [&](sim::core::Timing model) {
        sim::core::Options opts;
        opts.timing.model = model;
        sim::core::Emulator emu(img, opts);
        for (const uint64_t after : {2u, 40u, 80u}) emu.press_after_latch(after);
        emu.run_until_latches(120);
        EXPECT_FALSE(emu.faulted()) << emu.fault().describe();
        return emu.board().link.latches();
    };
    const auto one = run(sim::core::Timing::One), core = run(sim::core::Timing::Core);
    ASSERT_EQ(one.size(), 120u);
    ASSERT_EQ(core.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(core[i].bits, one[i].bits) << "latch " << i;
        ASSERT_EQ(core[i].drivers.size(), one[i].drivers.size());
        for (size_t d = 0; d < one[i].drivers.size(); ++d) {
            EXPECT_EQ(core[i].drivers[d].bits, one[i].drivers[d].bits) << "latch " << i;
        }
        if (i > 0) {
            EXPECT_GT(core[i].time, one[i].time) << "latch " << i;
        }
    }
}

// A debugger never changes the time: fxstrip stepped one instruction at a
// time through the stub from reset to main (the start-up's copy loops) and
// through its first grayscale frame (SendGSData up to the latch), and run
// to a breakpoint between, stamps every port access at the cycle the run
// without a debugger does.
std::vector<std::pair<uint32_t, uint64_t>> port_accesses(const sim::core::Emulator& emu) {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (const auto& a : emu.board().accesses()) {
        if (a.addr >= 0x40004C00u && a.addr < 0x40004C40u) out.emplace_back(a.addr, a.time);
    }
    return out;
}

TEST(Debugger, SteppingAGrayscaleFrameTakesTheCyclesOfTheRunThrough) {
    const sim::core::Image img = image("fxstrip");
    sim::core::Options opts;
    opts.record_accesses = true;
    constexpr uint64_t kFirstGrayscale = 3;  // two control frames first
    sim::core::Emulator through(img, opts);
    through.press_after_latch(2);
    ASSERT_EQ(through.run_until_latches(kFirstGrayscale), sim::core::StopReason::Latches);

    sim::core::Emulator stepped(img, opts);
    stepped.press_after_latch(2);
    sim::debug::StopBound bound;
    bound.latches = kFirstGrayscale;
    bound.option = "--until-frames 3";
    sim::debug::PacketHandler stub(
        stepped, 3e6, [](const std::string&) {}, {}, bound);
    auto ask = [&](const std::string& p) {
        const auto out = stub.handle(p);
        return out.empty() ? std::string("<none>") : out.back();
    };
    auto at = [&](const char* name) { return img.symbol(name)->address() & ~1u; };
    const uint32_t main_entry = at("main"), frame = at("SendGSData");
    uint64_t steps = 0;
    while (stepped.pc() != main_entry && steps < 100'000) {
        ASSERT_EQ(ask("s"), "T05");
        ++steps;
    }
    ASSERT_EQ(stepped.pc(), main_entry);
    const uint64_t at_main = stepped.cycles();
    ASSERT_EQ(ask("Z0," + sim::debug::hex_number(frame) + ",2"), "OK");
    ASSERT_EQ(ask("c"), "T05swbreak:;");
    ASSERT_EQ(ask("z0," + sim::debug::hex_number(frame) + ",2"), "OK");
    const uint64_t frame_start = stepped.cycles();
    while (stepped.latches() < kFirstGrayscale && steps < 400'000) {
        ASSERT_EQ(ask("s"), "T05");
        ++steps;
    }
    ASSERT_EQ(stepped.latches(), kFirstGrayscale);
    EXPECT_GT(at_main, 1'000u);                          // the copy loops were stepped
    EXPECT_GT(steps, 8'000u);                            // one instruction at a time
    EXPECT_GT(stepped.cycles() - frame_start, 10'000u);  // and the frame's 769 bits
    // (The run through stops at the block boundary after the latch, a few
    // accesses later than the step after it.)
    const auto a = port_accesses(through), b = port_accesses(stepped);
    ASSERT_GE(a.size(), b.size());
    ASSERT_GT(b.size(), 13'000u);
    if (a.size() > b.size()) {
        EXPECT_GE(a[b.size()].second, stepped.cycles());
    }
    for (size_t i = 0; i < b.size(); ++i) {
        ASSERT_EQ(b[i], a[i]) << "port access " << i << " of " << a.size();
    }
}

}  // namespace
