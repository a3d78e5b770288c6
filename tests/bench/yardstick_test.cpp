// The benchmark's yardstick runs the real fxstrip image as the emulated board
// does: the same presses give the same effect, the same frame buffer and the
// same selector, on bare memory with no board model behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/bench/yardstick.h"
#include "sim/core/elf.h"
#include "sim/core/emulator.h"

namespace {

const sim::core::Image& fxstrip() {
    static const sim::core::Image img = sim::core::Image::load_file(LEDFW_FXSTRIP_ELF);
    return img;
}

struct Case {
    const char* name;
    int presses;     // after the set-up, 2,000 cycles apart
    uint64_t until;  // cycles after the set-up
};

// The yardstick counts instructions: the board beside it does too.
sim::core::Options one_cycle() {
    sim::core::Options o;
    o.timing.model = sim::core::Timing::One;
    return o;
}

class Yardstick : public ::testing::TestWithParam<Case> {};

TEST_P(Yardstick, RunsTheSameFirmwareRunAsTheEmulatedBoard) {
    const Case& c = GetParam();
    sim::core::Emulator emu(fxstrip(), one_cycle());
    ASSERT_EQ(emu.run_until_latches(2), sim::core::StopReason::Latches);
    const uint64_t setup = emu.cycles();
    std::vector<uint64_t> presses;
    for (int i = 0; i < c.presses; ++i) {
        presses.push_back(setup + 2'000u * static_cast<uint64_t>(i));
        emu.press_at_cycle(presses.back());
    }
    const uint64_t end = setup + c.until;
    ASSERT_EQ(emu.run_until_cycle(end), sim::core::StopReason::Cycle);

    const sim::bench::YardstickRun y = sim::bench::run_yardstick(fxstrip(), presses, end);
    EXPECT_EQ(y.problem, "");
    EXPECT_EQ(y.interrupts, presses.size());
    EXPECT_EQ(y.interrupts, emu.interrupts_taken());
    EXPECT_EQ(y.key_flag, emu.read_u8("key_flag"));
    EXPECT_EQ(y.key_flag, c.presses % 14);  // 13 effects, then idle
    EXPECT_EQ(y.gsdata, emu.read_i32s("GSdata", 48));
    EXPECT_GE(y.cycles, end);
    EXPECT_LT(y.cycles, end + 1'000);  // stops at the first block past the end
    EXPECT_GT(y.seconds, 0.0);
}

const Case kCases[] = {
    {"NoPressStaysIdle", 0, 2'000'000},
    {"RedBreathingRises", 1, 3'000'000},  // frames of the red rise
    {"FifthPressRunsPink", 5, 4'000'000},
    {"ChaseWithItsPauses", 8, 9'000'000},  // the red chase, 1,000,000-cycle delays
};

INSTANTIATE_TEST_SUITE_P(Cases, Yardstick, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Yardstick, DiffersWhenThePressesDiffer) {
    // The check the benchmark relies on: a run given other presses ends with
    // another frame buffer or selector, so "the same run" cannot pass by accident.
    sim::core::Emulator emu(fxstrip(), one_cycle());
    ASSERT_EQ(emu.run_until_latches(2), sim::core::StopReason::Latches);
    const uint64_t setup = emu.cycles();
    // One press: red, and red again once its cycle (about 29,200,000 cycles)
    // ends; two: green after the red cycle.
    constexpr uint64_t kPastRed = 31'000'000;
    emu.press_at_cycle(setup);
    ASSERT_EQ(emu.run_until_cycle(setup + kPastRed), sim::core::StopReason::Cycle);
    const sim::bench::YardstickRun y =
        sim::bench::run_yardstick(fxstrip(), {setup, setup + 2'000}, setup + kPastRed);
    EXPECT_NE(y.key_flag, emu.read_u8("key_flag"));
    EXPECT_NE(y.gsdata, emu.read_i32s("GSdata", 48));
}

}  // namespace
