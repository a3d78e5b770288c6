// The real fxstrip.elf, unchanged, from reset on the emulated board: the
// bring-up, the set-up, the control frames, every effect's full cycle with its
// pauses, and the selector driven by button presses. Expectations come from
// the rules (sim/checks/rules.h and the figures of the set-up tables). Every
// case runs with the ports' output registers powering up all 0 and all 1
// (the hardware leaves them undefined); the suites that share one run share
// one per power-up state.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "model/sysregs.h"
#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/effects/effects.h"
#include "tests/support/edge_times.h"
#include "tests/support/power_up.h"
#include "sim/checks/rules.h"

namespace rules = sim::checks::rules;

namespace {

const sim::core::Image& image() {
    static const sim::core::Image img =
        sim::core::Image::load_file(std::string(SIM_FIRMWARE_DIR) + "/fxstrip.elf");
    return img;
}

rules::Frame gs_of(const model::Latch& l) {
    rules::Frame f{};
    for (size_t c = 0; c < f.size(); ++c) f[c] = l.drivers.at(0).gs[c];
    return f;
}

using testsupport::EdgeTimes;  // every change of the link lines, with its cycle

sim::core::Options powered_up(uint64_t seed) {
    sim::core::Options opts;
    opts.power_up_seed = seed;
    return opts;
}

// Runs until the latch count reaches `n`, or stops at a bound no working run
// comes near (the set-up's frames take well under a million cycles, the
// longest effect cycle under 400 million): a fault that loses a latch fails
// the case instead of hanging it.
sim::core::StopReason run_to_latch(sim::core::Emulator& emu, uint64_t n) {
    sim::core::Until u;
    u.latches = n;
    u.cycle = emu.cycles() + 1'000'000'000;
    return emu.run(u);
}

std::string seed_name(const ::testing::TestParamInfo<uint64_t>& info) {
    return testsupport::power_up_name(info.param);
}

// One shared run per power-up state, made on first use and kept until the
// suite ends.
template <class Run>
class Runs {
public:
    const Run& get(uint64_t seed) {
        auto& r = runs_[seed];
        if (!r) r = std::make_unique<Run>(seed);
        return *r;
    }
    void clear() { runs_.clear(); }

private:
    std::map<uint64_t, std::unique_ptr<Run>> runs_;
};

void expect_clean(const sim::core::Emulator& emu) {
    EXPECT_FALSE(emu.faulted()) << emu.fault().describe();
    EXPECT_TRUE(emu.board().link.faults().empty()) << emu.board().link.faults().front().describe();
    EXPECT_LT(emu.stack_peak(), sim::core::kStackTop - sim::core::kStackFloor);
    EXPECT_GT(emu.stack_peak(), 0u);
}

// --- reset with no press ---------------------------------------------------------

struct ResetRun {
    static constexpr uint64_t kQuiet = 50'000'000;
    explicit ResetRun(uint64_t seed) {
        sim::core::Options opts = powered_up(seed);
        opts.record_accesses = true;
        emu = std::make_unique<sim::core::Emulator>(image(), opts);
        effects = std::make_unique<sim::effects::Tracker>(*emu);
        reached = run_to_latch(*emu, 2);
        second = emu->board().link.latches().back().time;
        changes = emu->board().link.line_changes();
        emu->run_until_cycle(second + kQuiet);
    }
    std::unique_ptr<sim::core::Emulator> emu;
    std::unique_ptr<sim::effects::Tracker> effects;
    sim::core::StopReason reached;
    uint64_t second = 0, changes = 0;
};

class FxstripReset : public ::testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override {
        const ResetRun& r = runs_.get(GetParam());
        ASSERT_EQ(r.reached, sim::core::StopReason::Latches);
        emu_ = r.emu.get();
        effects_ = r.effects.get();
        second_ = r.second;
        changes_ = r.changes;
    }
    static void TearDownTestSuite() { runs_.clear(); }
    static constexpr uint64_t kQuiet = ResetRun::kQuiet;
    static Runs<ResetRun> runs_;
    sim::core::Emulator* emu_ = nullptr;
    sim::effects::Tracker* effects_ = nullptr;
    uint64_t second_ = 0, changes_ = 0;
};
Runs<ResetRun> FxstripReset::runs_;

TEST_P(FxstripReset, SystemInitMakesItsNineStepsFirst) {
    using model::Dir;
    namespace reg = model::reg;
    // Each step as (register, width); read-modify-writes read first, then
    // write the read value with the step's bits cleared and set.
    struct Step {
        uint32_t addr;
        uint8_t width;
        bool rmw;
        uint32_t clear, set;  // for a plain write: the value in `set`
    };
    const Step steps[] = {
        {reg::CPACR, 4, true, 0, 0x00F00000u},
        {reg::WDT_CTL, 2, false, 0, (uint32_t{model::kWatchdogKey} << 8) | 0x80u},
        {reg::SRAM_BANKEN, 4, false, 0, 0x00000080u},
        {reg::CS_KEY, 4, false, 0, model::kClockSystemKey},
        {reg::CS_CTL0, 4, false, 0, 0x00010000u},
        {reg::CS_CTL1, 4, true, 0x00070007u, 0x00000003u},
        {reg::CS_KEY, 4, false, 0, 0},
        {reg::FLCTL_BANK0_RDCTL, 4, true, 0x30u, 0},
        {reg::FLCTL_BANK1_RDCTL, 4, true, 0x30u, 0},
    };
    const auto& acc = emu_->board().accesses();
    size_t i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "step at 0x" << std::hex << s.addr);
        if (s.rmw) {
            ASSERT_LT(i + 1, acc.size());
            EXPECT_EQ(acc[i].addr, s.addr);
            EXPECT_EQ(acc[i].dir, Dir::Read);
            EXPECT_EQ(acc[i].width, s.width);
            EXPECT_EQ(acc[i + 1].addr, s.addr);
            EXPECT_EQ(acc[i + 1].dir, Dir::Write);
            EXPECT_EQ(acc[i + 1].value, (acc[i].value & ~s.clear) | s.set);
            i += 2;
        } else {
            ASSERT_LT(i, acc.size());
            EXPECT_EQ(acc[i].addr, s.addr);
            EXPECT_EQ(acc[i].dir, Dir::Write);
            EXPECT_EQ(acc[i].width, s.width);
            EXPECT_EQ(acc[i].value, s.set);
            ++i;
        }
    }
    // Nothing else touched a register before main's first ROM call.
    const auto& calls = emu_->board().rom.calls();
    ASSERT_FALSE(calls.empty());
    ASSERT_LT(i, acc.size());
    EXPECT_GE(acc[i].time, calls.front().time);
    EXPECT_TRUE(emu_->board().sys.watchdog_held());
    EXPECT_TRUE(emu_->board().sys.clock_system_locked());
    EXPECT_EQ(emu_->board().sys.resets(), 0u);
}

TEST_P(FxstripReset, SetUpCallsTheRomInOrder) {
    struct Call {
        uint32_t table, slot;
        std::array<uint32_t, 4> args;
    };
    const Call expected[] = {
        {25, 0, {0, 0, 0, 0}},          {5, 0, {2, 4, 0, 0}},           {5, 0, {1, 4, 0, 0}},
        {5, 0, {4, 3, 0x10000000u, 0}}, {5, 0, {8, 3, 0x20000000u, 0}}, {5, 0, {0x10000000u, 2, 0, 0}},
        {9, 5, {1, 0x02, 0, 0}},        {9, 13, {1, 0x02, 0, 0}},       {9, 10, {1, 0x02, 0, 0}},
        {11, 6, {51, 0, 0, 0}},         {20, 5, {2, 0, 0, 0}},          {11, 0, {0, 0, 0, 0}},
    };
    const auto& calls = emu_->board().rom.calls();
    ASSERT_EQ(calls.size(), std::size(expected));  // and none after: no press, no handler
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(calls[i].table, expected[i].table);
        EXPECT_EQ(calls[i].slot, expected[i].slot);
        EXPECT_EQ(calls[i].args, expected[i].args);
    }
    // All before the first frame.
    EXPECT_LT(calls.back().time, emu_->board().link.latches().front().start_time);
}

TEST_P(FxstripReset, TwoIdenticalControlFramesAccepted) {
    const auto& latches = emu_->board().link.latches();
    ASSERT_EQ(latches.size(), 2u);
    const model::ControlFields want = rules::control_settings(rules::kFxstripBrightness);
    for (const auto& l : latches) {
        ASSERT_EQ(l.drivers.size(), 1u);
        EXPECT_EQ(l.drivers[0].kind, model::FrameKind::Control);
        EXPECT_EQ(l.drivers[0].ctl, want);
        EXPECT_EQ(l.bits, 769u);
    }
    EXPECT_EQ(latches[0].drivers[0].bits, latches[1].drivers[0].bits);
    ASSERT_TRUE(emu_->board().link.shown()[0].has_ctl);
    EXPECT_FALSE(emu_->board().link.shown()[0].has_gs);  // no grayscale frame ever
}

TEST_P(FxstripReset, ThenSilenceWithTheSelectorIdle) {
    EXPECT_GE(emu_->cycles(), second_ + kQuiet);
    EXPECT_EQ(emu_->board().link.line_changes(), changes_);
    EXPECT_EQ(emu_->latches(), 2u);
    EXPECT_EQ(emu_->read_u8("key_flag"), 0);
    EXPECT_TRUE(effects_->runs().empty());
    EXPECT_EQ(emu_->interrupts_taken(), 0u);
    expect_clean(*emu_);
}

INSTANTIATE_TEST_SUITE_P(PowerUp, FxstripReset, ::testing::ValuesIn(testsupport::kPowerUps), seed_name);

// --- one full cycle of every effect -------------------------------------------------

// Between a latch and the next frame's first clock edge lies the stated pause,
// if any, plus the preparation of the next step (16 LED_Set calls and the loop)
// and the delay helper's own overhead: never more than this many cycles.
constexpr uint64_t kStepOverhead = 2'000;

// One run: after the set-up, one press selects effect 1; a press right
// after each effect starts selects the next one, and the press during effect
// 13 returns the selector to idle.
struct EffectsRun {
    static constexpr uint64_t kIdle = 30'000'000;
    explicit EffectsRun(uint64_t seed) {
        emu = std::make_unique<sim::core::Emulator>(image(), powered_up(seed));
        effects = std::make_unique<sim::effects::Tracker>(*emu);
        emu->add_sink(edges);
        emu->press_after_latch(2);
        size_t pressed = 0;
        sim::core::Until u;
        u.effect_change = true;
        u.cycle = 400'000'000;
        for (;;) {
            if (emu->run(u) != sim::core::StopReason::Condition) break;
            const auto& runs = effects->runs();
            if (runs.size() > pressed) {
                emu->press_now();
                pressed = runs.size();
            }
            if (runs.size() == 13 && runs.back().finished) break;
        }
        end_of_13 = emu->cycles();
        latches_after_13 = emu->latches();
        emu->run_until_cycle(end_of_13 + kIdle);
    }
    EdgeTimes edges;  // a sink of emu: made before it, gone after it
    std::unique_ptr<sim::core::Emulator> emu;
    std::unique_ptr<sim::effects::Tracker> effects;
    uint64_t end_of_13 = 0, latches_after_13 = 0;
};

// The run's suites: per effect (FxstripEffects) and over the whole run
// (FxstripEffectsRun), under each power-up state.
class EffectsRunUser {
protected:
    static Runs<EffectsRun>& runs() {
        static Runs<EffectsRun> r;
        return r;
    }
    void use(uint64_t seed) {
        const EffectsRun& r = runs().get(seed);
        emu_ = r.emu.get();
        effects_ = r.effects.get();
        edges_ = &r.edges;
        end_of_13_ = r.end_of_13;
        latches_after_13_ = r.latches_after_13;
    }
    static constexpr uint64_t kIdle = EffectsRun::kIdle;
    sim::core::Emulator* emu_ = nullptr;
    sim::effects::Tracker* effects_ = nullptr;
    const EdgeTimes* edges_ = nullptr;
    uint64_t end_of_13_ = 0, latches_after_13_ = 0;
};

class FxstripEffects : public EffectsRunUser, public ::testing::TestWithParam<std::tuple<int, uint64_t>> {
protected:
    void SetUp() override { use(std::get<1>(GetParam())); }
};

class FxstripEffectsRun : public EffectsRunUser, public ::testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override { use(GetParam()); }
};

TEST_P(FxstripEffects, FirstFullCycleMatchesTheRules) {
    const int effect = std::get<0>(GetParam());
    const auto& runs = effects_->runs();
    ASSERT_EQ(runs.size(), 13u) << emu_->fault().describe();
    const sim::effects::EffectRun& run = runs[static_cast<size_t>(effect - 1)];
    EXPECT_EQ(run.effect, effect);
    EXPECT_TRUE(run.finished);
    const rules::Cycle want = rules::effect_cycle(effect);
    ASSERT_EQ(run.latches, want.frames.size());

    const auto& latches = emu_->board().link.latches();
    ASSERT_LE(run.first_latch + run.latches, latches.size());
    std::map<int, uint32_t> pause_after;
    for (const auto& p : want.pauses) pause_after[p.after_frame] = p.cycles;
    for (size_t n = 0; n < want.frames.size(); ++n) {
        const model::Latch& l = latches[run.first_latch + n];
        ASSERT_EQ(l.drivers[0].kind, model::FrameKind::Grayscale) << "frame " << n;
        ASSERT_EQ(gs_of(l), want.frames[n]) << "frame " << n;
        // The gap after this frame: to the next frame, or to the return.
        const bool last = n + 1 == want.frames.size();
        const uint64_t next = last ? run.end : latches[run.first_latch + n + 1].start_time;
        const uint64_t gap = next - l.time;
        const auto it = pause_after.find(static_cast<int>(n));
        const uint64_t pause = it == pause_after.end() ? 0 : it->second;
        EXPECT_GE(gap, pause) << "after frame " << n;
        EXPECT_LE(gap, pause + kStepOverhead) << "after frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, FxstripEffects,
                         ::testing::Combine(::testing::Range(1, 14),
                                            ::testing::ValuesIn(testsupport::kPowerUps)),
                         [](const auto& info) {
                             const int effect = std::get<0>(info.param);
                             return std::to_string(effect) + "_" + rules::effect_name(effect) + "_" +
                                    testsupport::power_up_name(std::get<1>(info.param));
                         });

// Each access at its own instruction's cycle: no two changes of the lines
// share a time, so a logic analyser's decoder sees every clock edge.
TEST_P(FxstripEffectsRun, EveryLineChangeAtACycleOfItsOwn) {
    // 13 effects of at least 16 frames, 769 rising and falling clock edges each.
    EXPECT_GT(edges_->changes, 13u * 16u * 2u * 769u);
    EXPECT_EQ(edges_->not_later, 0u);
    EXPECT_EQ(emu_->inexact_stamps(), 0u);
}

TEST_P(FxstripEffectsRun, AfterTheThirteenthTheSelectorIdlesAndTheLastFrameStays) {
    ASSERT_EQ(effects_->runs().size(), 13u);
    EXPECT_EQ(emu_->read_u8("key_flag"), 0);
    EXPECT_EQ(emu_->latches(), latches_after_13_);
    EXPECT_GE(emu_->cycles(), end_of_13_ + kIdle);
    EXPECT_EQ(emu_->interrupts_taken(), 14u);
    const auto& shown = emu_->board().link.shown()[0];
    ASSERT_TRUE(shown.has_gs);
    const rules::Frame last = rules::effect_cycle(13).frames.back();
    for (size_t c = 0; c < last.size(); ++c) EXPECT_EQ(shown.gs[c], last[c]) << "channel " << c;
    // The buffer in RAM holds the same frame: red 0, green 0, blue Grey[200].
    const std::vector<int32_t> buffer = emu_->read_i32s("GSdata", 48);
    for (size_t c = 0; c < buffer.size(); ++c) {
        EXPECT_EQ(buffer[c], c % 3 == 2 ? rules::grey(200) : 0) << "GSdata[" << c << "]";
    }
    expect_clean(*emu_);
    EXPECT_EQ(emu_->effect(), 0);
}

INSTANTIATE_TEST_SUITE_P(PowerUp, FxstripEffectsRun, ::testing::ValuesIn(testsupport::kPowerUps), seed_name);

// --- the selector under presses ------------------------------------------------------

struct Presses {
    int during;  // 0: during the second control frame (after the interrupt set-up); r: run r
    int count;
    uint64_t gap;  // cycles between the presses of the group
};

struct SelectorCase {
    const char* name;
    std::vector<Presses> presses;
    std::vector<int> runs;  // effects run, in order
    bool then_idle;         // after the last run, the selector stays idle
};
void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.name; }

class FxstripSelector : public ::testing::TestWithParam<std::tuple<SelectorCase, uint64_t>> {};

TEST_P(FxstripSelector, RunsTheEffectsThePressesSelect) {
    const SelectorCase& c = std::get<0>(GetParam());
    sim::core::Emulator emu(image(), powered_up(std::get<1>(GetParam())));
    sim::effects::Tracker effects(emu);
    auto press_group = [&](const Presses& p) {
        for (int i = 0; i < p.count; ++i)
            emu.press_at_cycle(emu.cycles() + p.gap * static_cast<uint64_t>(i + 1));
    };
    ASSERT_EQ(run_to_latch(emu, 1), sim::core::StopReason::Latches);
    int presses = 0;
    for (const auto& p : c.presses) {
        if (p.during == 0) {
            press_group(p);
            presses += p.count;
        }
    }
    sim::core::Until u;
    u.effect_change = true;
    u.cycle = 300'000'000;
    size_t seen = 0;
    while (effects.runs().size() < c.runs.size() || (c.then_idle && !effects.runs().back().finished)) {
        ASSERT_EQ(emu.run(u), sim::core::StopReason::Condition) << emu.fault().describe();
        const auto& runs = effects.runs();
        if (runs.size() > seen) {
            seen = runs.size();
            for (const auto& p : c.presses) {
                if (p.during == static_cast<int>(seen)) {
                    press_group(p);
                    presses += p.count;
                }
            }
        }
    }
    std::vector<int> got;
    for (const auto& r : effects.runs()) got.push_back(r.effect);
    EXPECT_EQ(got, c.runs);
    if (c.then_idle) {
        const uint64_t latches = emu.latches();
        emu.run_until_cycle(emu.cycles() + 20'000'000);
        EXPECT_EQ(effects.runs().size(), c.runs.size());
        EXPECT_EQ(emu.latches(), latches);
        EXPECT_EQ(emu.read_u8("key_flag"), 0);
    }
    // Every contact that found the flag clear was one interrupt.
    EXPECT_EQ(emu.board().rom.presses(), static_cast<uint64_t>(presses));
    EXPECT_EQ(emu.interrupts_taken(), emu.board().rom.presses() - emu.board().rom.presses_merged());
    expect_clean(emu);
}

const SelectorCase kSelectorCases[] = {
    // A press after the interrupt set-up, before the set-up ends, starts effect 1
    // right after the second control frame; the selection then stands.
    {"PressDuringSetUpCounts", {{0, 1, 500}}, {1, 1}, false},
    {"TwoPressesSkipAnEffect", {{0, 1, 500}, {1, 2, 2'000}}, {1, 3}, false},
    {"TwoPressesDuringTheCustomChaseLeadToIdle", {{0, 12, 500}, {1, 2, 2'000}}, {12}, true},
    {"ThreePressesDuringTheCustomChaseLeadToRed", {{0, 12, 500}, {1, 3, 2'000}}, {12, 1}, false},
    {"FourteenthPressReturnsToIdle", {{0, 13, 500}, {1, 1, 2'000}}, {13}, true},
    // A bouncing contact that raises the interrupt three times advances by three.
    {"BounceOfThreeAdvancesByThree", {{0, 8, 500}, {1, 3, 300}}, {8, 11}, false},
    // Contacts while the flag is still set (before the handler acknowledges)
    // are one press for the hardware.
    {"ContactsOnAPendingFlagCountOnce", {{0, 1, 500}, {1, 3, 2}}, {1, 2}, false},
};

INSTANTIATE_TEST_SUITE_P(Presses, FxstripSelector,
                         ::testing::Combine(::testing::ValuesIn(kSelectorCases),
                                            ::testing::ValuesIn(testsupport::kPowerUps)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    testsupport::power_up_name(std::get<1>(info.param));
                         });

class FxstripTiming : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FxstripTiming, PressDuringSetUpStartsTheEffectRightAfterTheSecondControlFrame) {
    sim::core::Emulator emu(image(), powered_up(GetParam()));
    sim::effects::Tracker effects(emu);
    emu.press_after_latch(1);
    sim::core::Until u;
    u.effect_change = true;
    ASSERT_EQ(emu.run(u), sim::core::StopReason::Condition);
    ASSERT_EQ(effects.runs().size(), 1u);
    EXPECT_EQ(effects.runs()[0].first_latch, 2u);
    const uint64_t second = emu.board().link.latches().at(1).time;
    EXPECT_LT(effects.runs()[0].start - second, kStepOverhead);
}

TEST_P(FxstripTiming, IdleSkippingTakesAnEventOnAPassBoundaryInTime) {
    // A press during the red hold's busy wait, at four cycles in a row (one
    // of them on a pass boundary): the handler's ROM calls, the stop cycle
    // and all of RAM are the same with the passes skipped or executed.
    const uint64_t base = 3'130'352;
    for (uint64_t k = 0; k < 4; ++k) {
        auto run = [&](bool skip) {
            sim::core::Options opts = powered_up(GetParam());
            opts.idle_skip = skip;
            sim::core::Emulator emu(image(), opts);
            emu.press_after_latch(2);
            emu.run_until_cycle(base + k);
            const uint64_t stopped = emu.cycles();
            emu.press_at_cycle(base + 4 + k);
            emu.run_until_cycle(base + 200'000);
            std::vector<uint64_t> calls;
            for (const auto& c : emu.board().rom.calls()) calls.push_back(c.time);
            return std::make_tuple(stopped, calls, emu.read_memory(0x20000000u, 0x10000),
                                   emu.cycles_skipped());
        };
        const auto [stop_s, calls_s, ram_s, skipped] = run(true);
        const auto [stop_e, calls_e, ram_e, none] = run(false);
        EXPECT_EQ(stop_s, stop_e) << "k " << k;
        EXPECT_EQ(calls_s, calls_e) << "k " << k;
        EXPECT_EQ(ram_s, ram_e) << "k " << k;
        EXPECT_GT(skipped, 0u);
        EXPECT_EQ(none, 0u);
    }
}

TEST_P(FxstripTiming, IdleSkippingChangesNoFrameTime) {
    // Eight presses during the set-up select the red chase, whose frames are
    // 1,000,000-cycle busy waits apart: executed pass by pass, and skipped.
    auto frame_times = [seed = GetParam()](bool skip) {
        sim::core::Options opts = powered_up(seed);
        opts.idle_skip = skip;
        sim::core::Emulator emu(image(), opts);
        sim::effects::Tracker effects(emu);
        run_to_latch(emu, 1);
        for (uint64_t i = 1; i <= 8; ++i) emu.press_at_cycle(emu.cycles() + 500 * i);
        run_to_latch(emu, 2 + 5);
        std::vector<std::pair<uint64_t, uint64_t>> times;
        for (const auto& l : emu.board().link.latches()) times.emplace_back(l.start_time, l.time);
        return std::make_pair(times, emu.cycles_skipped());
    };
    const auto [skipped, skipped_cycles] = frame_times(true);
    const auto [executed, none] = frame_times(false);
    ASSERT_EQ(skipped.size(), 7u);
    EXPECT_EQ(skipped, executed);
    EXPECT_GT(skipped_cycles, 3'900'000u);  // four pauses of 1,000,000 cycles
    EXPECT_EQ(none, 0u);
}

// The delay helper waits its count plus a fixed 14 cycles, from its first
// instruction to the caller's next one, for every count that is a multiple of
// 4 (all five of the effects): 9 instructions up to its start read of the
// cycle counter, then passes of 4 that read the counter 1, 5, 9, ... cycles
// after the start; the one reading count + 1 ends the wait, and `bx lr`
// follows. The count is the effect's only pause (sim/checks/rules.cpp).
struct PauseCase {
    int effect;
    uint32_t count;
};
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.count; }
constexpr uint32_t kDelayOverhead = 14;

class FxstripPause : public ::testing::TestWithParam<std::tuple<PauseCase, uint64_t>> {};

TEST_P(FxstripPause, LastsItsCountPlusTheHelpersOverhead) {
    const PauseCase& c = std::get<0>(GetParam());
    for (const bool skip : {true, false}) {
        if (!skip && c.count > 2'000'000) continue;  // executed pass by pass: the short ones
        sim::core::Options opts = powered_up(std::get<1>(GetParam()));
        opts.idle_skip = skip;
        opts.timing.model = sim::core::Timing::One;  // the helper's overhead in instructions
        sim::core::Emulator emu(image(), opts);
        sim::effects::Tracker effects(emu);
        sim::core::CallTimer delay;
        ASSERT_TRUE(emu.follow_calls("_ZN5board12delay_cyclesEm", delay));
        ASSERT_EQ(run_to_latch(emu, 1), sim::core::StopReason::Latches);
        for (int i = 1; i <= c.effect; ++i)
            emu.press_at_cycle(emu.cycles() + 500u * static_cast<uint64_t>(i));
        sim::core::Until u;
        u.effect_change = true;
        u.cycle = 200'000'000;
        while (emu.run(u) == sim::core::StopReason::Condition &&
               !(effects.runs().size() == 1 && effects.runs()[0].finished)) {}
        ASSERT_EQ(effects.runs().size(), 1u);
        ASSERT_EQ(effects.runs()[0].effect, c.effect);
        const sim::core::CallStats& s = delay.stats();
        ASSERT_GE(s.calls, 1u) << "idle skipping " << skip;
        EXPECT_EQ(s.min, c.count + kDelayOverhead) << "idle skipping " << skip;
        EXPECT_EQ(s.max, c.count + kDelayOverhead) << "idle skipping " << skip;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, FxstripPause,
                         ::testing::Combine(::testing::Values(PauseCase{11, 750'000}, PauseCase{8, 1'000'000},
                                                              PauseCase{12, 1'250'000},
                                                              PauseCase{13, 250'000},
                                                              PauseCase{1, 25'000'000}),
                                            ::testing::ValuesIn(testsupport::kPowerUps)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param).count) + "_" +
                                    testsupport::power_up_name(std::get<1>(info.param));
                         });

TEST_P(FxstripTiming, PressBeforeTheInterruptSetUpIsCleared) {
    // Set-up step 8 clears the pin's flag: a contact before it is not counted.
    sim::core::Emulator emu(image(), powered_up(GetParam()));
    sim::effects::Tracker effects(emu);
    emu.press_at_cycle(0);
    emu.run_until_cycle(10'000'000);
    EXPECT_TRUE(effects.runs().empty());
    EXPECT_EQ(emu.interrupts_taken(), 0u);
    EXPECT_EQ(emu.read_u8("key_flag"), 0);
    expect_clean(emu);
}

INSTANTIATE_TEST_SUITE_P(PowerUp, FxstripTiming, ::testing::ValuesIn(testsupport::kPowerUps), seed_name);

}  // namespace
