// Press storms and edge cases on the real fxstrip image in the emulator. The
// effect that must run comes from the selector rule (one step per interrupt,
// 13 wraps to 0) and the button flag's rule (a press while the flag is still
// set is the same press); every frame of every run is checked by the
// frame-stream checker on the side.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "sim/soak/run.h"
#include "tests/soak/images.h"
#include "sim/checks/rules.h"

namespace rules = sim::checks::rules;

namespace {

using sim::soak::CheckedRun;

std::string errors_of(sim::soak::Checker& c) {
    std::string s;
    for (const auto& e : c.errors()) s += std::string(sim::soak::to_string(e.kind)) + ": " + e.what + "\n";
    return s;
}

// Cycle of the first ROM call to table/slot, or 0.
uint64_t call_time(const sim::core::Emulator& e, uint32_t table, uint32_t slot) {
    for (const auto& c : e.board().rom.calls()) {
        if (c.table == table && c.slot == slot) return c.time;
    }
    return 0;
}

// Presses `n` separate times from idle, 5,000 cycles apart, after the set-up.
void select_from_idle(CheckedRun& r, int n) {
    r.run_until_latches(2);
    const uint64_t t = r.emu().cycles();
    for (int i = 0; i < n; ++i) r.session().press_at(t + 5'000 + 5'000 * static_cast<uint64_t>(i));
}

// No case needs more board time than this: past it the loops below give up
// (and the case fails) instead of running on.
constexpr uint64_t kGiveUp = 1'000'000'000;

// One more latch, or 40,000,000 cycles (more than any step of any effect) when none comes.
sim::core::StopReason next_latch(CheckedRun& r) {
    if (r.emu().cycles() > kGiveUp) return sim::core::StopReason::Fault;
    sim::core::Until u;
    u.latches = r.emu().latches() + 1;
    u.cycle = r.emu().cycles() + 40'000'000;
    return r.run(u);
}

// Runs until effect `k` has been entered `times` times in all.
void run_until_entered(CheckedRun& r, int k, size_t times = 1) {
    auto entered = [&] {
        return static_cast<size_t>(
            std::count_if(r.effects().runs().begin(), r.effects().runs().end(),
                          [&](const sim::effects::EffectRun& x) { return x.effect == k; }));
    };
    while (entered() < times && next_latch(r) == sim::core::StopReason::Latches) {}
}

// ---------------------------------------------------------------------------
// 1,000 presses inside one cycle of an effect, each its own interrupt.

struct StormCase {
    int start;  // effect running while the storm comes
    int presses;
};

void PrintTo(const StormCase& c, std::ostream* os) {
    *os << c.presses << " presses during effect " << c.start;
}

class Storm : public ::testing::TestWithParam<StormCase> {};

TEST_P(Storm, ThousandPressesAdvanceBy1000Mod14) {
    const auto [start, presses] = GetParam();
    CheckedRun r(soak_test::fxstrip());
    select_from_idle(r, start);
    run_until_entered(r, start);
    const sim::effects::EffectRun run = r.effects().runs().back();
    const uint64_t before = r.emu().interrupts_taken();
    ASSERT_EQ(before, static_cast<uint64_t>(start));

    // 1 ms apart: far more than one handler run, so each press is its own interrupt.
    const uint64_t t0 = r.emu().cycles() + 10'000;
    for (int i = 0; i < presses; ++i) r.session().press_at(t0 + 3'000 * static_cast<uint64_t>(i));

    const size_t runs_before = r.effects().runs().size();
    const uint64_t frames_before = r.checker().totals().frames_checked;
    while (!r.effects().runs()[runs_before - 1].finished && next_latch(r) != sim::core::StopReason::Fault) {}
    ASSERT_FALSE(r.emu().faulted()) << r.emu().fault().describe();
    const sim::effects::EffectRun& storm_run = r.effects().runs()[runs_before - 1];
    ASSERT_TRUE(storm_run.finished);
    EXPECT_EQ(storm_run.start, run.start);

    EXPECT_EQ(r.emu().interrupts_taken() - before, static_cast<uint64_t>(presses));
    const int expected = rules::advance(start, presses);
    EXPECT_EQ(r.emu().read_u8("key_flag"), expected);
    // Every one of them was taken while the storm's run ran.
    for (size_t i = static_cast<size_t>(before); i < r.interrupts().size(); ++i) {
        EXPECT_GT(r.interrupts()[i], storm_run.start);
        EXPECT_LT(r.interrupts()[i], storm_run.end);
    }

    // What follows: the selected effect at once, or nothing at all when idle.
    const uint64_t after = r.emu().cycles();
    r.run_until_cycle(after + 2'000'000);
    if (expected == 0) {
        EXPECT_EQ(r.effects().runs().size(), runs_before);
        // Frame 0 of the storm's run was already checked when the run was found.
        EXPECT_EQ(r.checker().totals().frames_checked,
                  frames_before + rules::effect_cycle(start).frames.size() - 1);
    } else {
        ASSERT_EQ(r.effects().runs().size(), runs_before + 1);
        EXPECT_EQ(r.effects().runs().back().effect, expected);
    }
    r.finish();
    EXPECT_TRUE(r.checker().clean()) << errors_of(r.checker());
}

INSTANTIATE_TEST_SUITE_P(Fxstrip, Storm,
                         ::testing::Values(StormCase{8, 1000},   // 1008 = 72 * 14: idle
                                           StormCase{1, 1000},   // 1001 -> 7
                                           StormCase{12, 1000},  // 1012 -> 4
                                           StormCase{11, 999}),  // 1010 -> 2
                         [](const auto& info) {
                             return "effect" + std::to_string(info.param.start) + "_" +
                                    std::to_string(info.param.presses) + "presses";
                         });

// ---------------------------------------------------------------------------
// Presses while the button's flag is still set are one press.

struct FlagCase {
    const char* name;
    std::vector<int64_t> offsets;  // cycles from the first press; kAck* relative to the acknowledgement
    int interrupts;
};

constexpr int64_t kAck = 1'000'000'000;  // offset base: the handler's acknowledgement

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class PendingFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(PendingFlag, CountsAsTheFlagGives) {
    const FlagCase& tc = GetParam();
    // Where the handler acknowledges a lone press (the flag is cleared there).
    uint64_t press = 0, ack = 0;
    {
        sim::core::Emulator probe(soak_test::fxstrip());
        probe.run_until_latches(2);
        press = probe.cycles() + 10'000;
        probe.press_at_cycle(press);
        probe.run_until_cycle(press + 5'000);
        const auto& calls = probe.board().rom.calls();
        for (const auto& c : calls) {
            if (c.table == 9 && c.slot == 13 && c.time > press) ack = c.time;
        }
        ASSERT_GT(ack, press);
    }
    CheckedRun r(soak_test::fxstrip());
    r.run_until_latches(2);
    for (int64_t off : tc.offsets) {
        const uint64_t at =
            off >= kAck / 2 ? ack + static_cast<uint64_t>(off - kAck) : press + static_cast<uint64_t>(off);
        r.session().press_at(at);
    }
    r.run_until_cycle(press + 200'000);
    EXPECT_EQ(r.emu().interrupts_taken(), static_cast<uint64_t>(tc.interrupts));
    EXPECT_EQ(r.emu().board().rom.presses(), tc.offsets.size());
    EXPECT_EQ(r.emu().read_u8("key_flag"), rules::advance(0, tc.interrupts));
    // Which effect started first depends on whether the second interrupt came
    // before the selector's read; the checker holds each start to the count.
    ASSERT_FALSE(r.effects().runs().empty());
    r.finish();
    EXPECT_TRUE(r.checker().clean()) << errors_of(r.checker());
}

INSTANTIATE_TEST_SUITE_P(Fxstrip, PendingFlag,
                         ::testing::Values(FlagCase{"FivePressesWithinTenCycles", {0, 2, 4, 6, 8}, 1},
                                           FlagCase{"ThreeAtOneCycle", {0, 0, 0}, 1},
                                           FlagCase{"SecondJustBeforeTheAcknowledgement", {0, kAck - 4}, 1},
                                           FlagCase{"SecondJustAfterTheAcknowledgement", {0, kAck + 4}, 2},
                                           FlagCase{"TwoPressesFarApart", {0, 5'000}, 2},
                                           FlagCase{"BounceOfThreeContacts", {0, 3'000, 6'000}, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Presses during the set-up.

enum class At { Reset, StepTen, AfterSetUp, FirstLatch, MidSecondFrame, BeforeSecondLatch };

struct SetupCase {
    const char* name;
    std::vector<At> presses;
    int effect;  // the effect that starts right after the second control frame (0: none)
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class SetupPress : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupPress, StartsItsEffectRightAfterTheSecondControlFrame) {
    const SetupCase& tc = GetParam();
    uint64_t step8 = 0, step10 = 0, step12 = 0, latch1 = 0, latch2 = 0;
    {
        sim::core::Emulator probe(soak_test::fxstrip());
        probe.run_until_latches(2);
        step8 = call_time(probe, 9, 13);
        step10 = call_time(probe, 11, 6);
        step12 = call_time(probe, 11, 0);
        latch1 = probe.board().link.latches().at(0).time;
        latch2 = probe.board().link.latches().at(1).time;
        ASSERT_TRUE(step8 > 0 && step8 < step10 && step10 < step12 && step12 < latch1);
    }
    CheckedRun r(soak_test::fxstrip());
    for (At a : tc.presses) {
        switch (a) {
            case At::Reset: r.session().press_at(step8 > 20 ? step8 - 20 : 1); break;
            case At::StepTen: r.session().press_at(step10); break;
            case At::AfterSetUp: r.session().press_at(step12 + 1); break;
            case At::FirstLatch: r.session().press_after_frame(1); break;
            case At::MidSecondFrame: r.session().press_at((latch1 + latch2) / 2); break;
            case At::BeforeSecondLatch: r.session().press_at(latch2 - 2); break;
        }
    }
    r.run_until_cycle(latch2 + 3'000'000);
    ASSERT_FALSE(r.emu().faulted()) << r.emu().fault().describe();
    EXPECT_EQ(r.emu().read_u8("key_flag"), tc.effect);
    if (tc.effect == 0) {
        EXPECT_TRUE(r.effects().runs().empty());
        EXPECT_EQ(r.emu().latches(), 2u);  // nothing after the two control frames
    } else {
        ASSERT_FALSE(r.effects().runs().empty());
        const sim::effects::EffectRun& first = r.effects().runs().front();
        EXPECT_EQ(first.effect, tc.effect);
        EXPECT_EQ(first.first_latch, 2u);  // right after the second control frame
        EXPECT_LE(first.start - latch2, sim::soak::kSetupTail + sim::soak::kSelectorWindow);
    }
    r.finish();
    EXPECT_TRUE(r.checker().clean()) << errors_of(r.checker());
}

INSTANTIATE_TEST_SUITE_P(Fxstrip, SetupPress,
                         ::testing::Values(
                             // Step 8 clears the pin's flag: a press before it is gone.
                             SetupCase{"BeforeTheFlagIsCleared", {At::Reset}, 0},
                             // Pending until the master enable, then taken once.
                             SetupCase{"BeforeTheMasterEnable", {At::StepTen}, 1},
                             SetupCase{"RightAfterTheInterruptSetUp", {At::AfterSetUp}, 1},
                             SetupCase{"AfterTheFirstControlFrame", {At::FirstLatch}, 1},
                             SetupCase{"DuringTheSecondControlFrame", {At::MidSecondFrame}, 1},
                             SetupCase{"JustBeforeTheSecondLatch", {At::BeforeSecondLatch}, 1},
                             SetupCase{"TwoDuringTheSetUp", {At::AfterSetUp, At::MidSecondFrame}, 2},
                             SetupCase{"PendingAndAnotherOne", {At::StepTen, At::FirstLatch}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A press around the moment an effect returns: before the selector's read it
// selects the next effect at once; after the read the same effect runs once
// more, then the next one. Either way nothing is lost.

// Where the first run of effect 2 returns (deterministic: the same presses
// give the same run).
uint64_t first_return(int start) {
    CheckedRun probe(soak_test::fxstrip());
    select_from_idle(probe, start);
    run_until_entered(probe, start, 2);
    return probe.effects().runs().front().end;
}

// What one press near the return did: the effect of the run after it, and
// whether the checker had to use the race window.
struct RaceOutcome {
    int second = 0;
    uint64_t races = 0;
};

RaceOutcome press_near_return(int start, uint64_t ret, int64_t offset) {
    CheckedRun r(soak_test::fxstrip());
    select_from_idle(r, start);
    r.session().press_at(static_cast<uint64_t>(static_cast<int64_t>(ret) + offset));
    run_until_entered(r, start + 1);
    next_latch(r);
    r.finish();
    const auto& runs = r.effects().runs();
    EXPECT_EQ(r.emu().interrupts_taken(), static_cast<uint64_t>(start + 1)) << "offset " << offset;
    EXPECT_EQ(r.emu().read_u8("key_flag"), start + 1) << "offset " << offset;
    EXPECT_TRUE(r.checker().clean()) << "offset " << offset << "\n" << errors_of(r.checker());
    if (runs.size() < 2) {
        ADD_FAILURE() << "offset " << offset << ": fewer than two runs";
        return {};
    }
    if (runs[1].effect == start) {
        // Read before the press: the same effect once more, then the next one.
        EXPECT_TRUE(runs.size() >= 3 && runs[2].effect == start + 1) << "offset " << offset;
    } else {
        EXPECT_EQ(runs[1].effect, start + 1) << "offset " << offset;
    }
    return {runs[1].effect, r.checker().totals().races};
}

constexpr int kRaceStart = 2;  // green breathing: a short cycle without a hold

// Well before the return the press selects the next effect; well after the
// selector's read the same effect runs once more.
TEST(ReturnRace, PressWellBeforeOrAfterTheReturn) {
    const uint64_t ret = first_return(kRaceStart);
    ASSERT_GT(ret, 0u);
    EXPECT_EQ(press_near_return(kRaceStart, ret, -100'000).second, kRaceStart + 1);
    EXPECT_EQ(press_near_return(kRaceStart, ret, -200).second, kRaceStart + 1);
    EXPECT_EQ(press_near_return(kRaceStart, ret, 40).second, kRaceStart);
}

// Cycle by cycle across the return: every press is counted once, the outcome
// flips from "next effect" to "same effect again" exactly once, and at least
// one press lands between the selector's read and the routine's entry (the
// checker's race window), where the old value must still be accepted.
TEST(ReturnRace, ScanAcrossTheSelectorRead) {
    const uint64_t ret = first_return(kRaceStart);
    ASSERT_GT(ret, 0u);
    int flips = 0;
    uint64_t races = 0;
    int previous = kRaceStart + 1;
    for (int64_t off = -10; off <= 8; ++off) {
        const RaceOutcome o = press_near_return(kRaceStart, ret, off);
        if (o.second != previous) ++flips;
        previous = o.second;
        races += o.races;
    }
    EXPECT_EQ(flips, 1);
    EXPECT_EQ(previous, kRaceStart);
    EXPECT_GE(races, 1u);
}

}  // namespace
