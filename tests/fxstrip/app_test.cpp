// The fxstrip application on the board model: the set-up as the exact
// sequence of ROM calls and pin register accesses, the two control frames,
// the selector driven by button presses, and the interrupt handler. Every
// case runs twice: with the ports' output registers powering up all 0 and
// all 1 (the hardware leaves them undefined).
//
// fxstrip_main never returns, so it runs on a thread of its own. A run ends
// when the model's stop condition throws model::RunStopped out of the
// firmware. The idle selector touches no register, so an idle run is ended
// by request_stop() plus a selector value that starts an effect, whose first
// access then throws; every check is made after the thread has been joined.
// The test thread waits on conditions the firmware's thread signals (a latch,
// a point in model time, the run's end), never for a while.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "model/host.h"
#include "tests/fxstrip/fxstrip_api.h"
#include "tests/fxstrip/pin_steps.h"
#include "tests/support/power_up.h"
#include "sim/checks/rules.h"

namespace rules = sim::checks::rules;

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kControlFrames = 2;
// A bound against a hang only: a working run meets every condition waited
// for in a small part of it.
constexpr auto kHangGuard = 120s;
// Model cycles of the host binding (one per access and no-operation) from
// the latch line's rising write to the end of the latch sequence: the
// no-operation, then the read and the write that take the latch low.
constexpr uint64_t kLatchTail = 1 + 1 + 2;

// Frames and pauses a run must show after its two control frames.
struct Expected {
    std::vector<rules::Frame> frames;
    std::vector<model::Pause> pauses;  // time not compared

    // One whole cycle of `effect`, or its first `limit` frames.
    Expected& then(int effect, size_t limit = SIZE_MAX) {
        const rules::Cycle c = rules::effect_cycle(effect);
        const uint64_t base = kControlFrames + frames.size();
        for (const auto& p : c.pauses) {
            if (static_cast<size_t>(p.after_frame) < limit) {
                pauses.push_back({0, p.cycles, base + static_cast<uint64_t>(p.after_frame) + 1});
            }
        }
        for (size_t n = 0; n < c.frames.size() && n < limit; ++n) frames.push_back(c.frames[n]);
        return *this;
    }
    // Latches of the whole run, the control frames included.
    uint64_t latches() const { return kControlFrames + frames.size(); }
    // The pause the rules put after the run's latch number `latch` (1 = the first).
    uint64_t pause_after(uint64_t latch) const {
        uint64_t cycles = 0;
        for (const auto& p : pauses) {
            if (p.latches_before == latch) cycles += p.cycles;
        }
        return cycles;
    }
};

// A board for one case under one power-up state.
class FxstripBoard : public ::testing::Test {
protected:
    virtual uint64_t power_up() const = 0;

    void SetUp() override { fresh_board(); }
    void TearDown() override { finish(); }

    // Power-on state: a new board, zero-filled key_flag and frame buffer.
    void fresh_board() {
        finish();
        host_.reset();
        host_ = std::make_unique<model::HostBoard>(1, power_up());
        key_flag = 0;
        for (int& v : GSdata) v = 0;
        latches_seen_ = 0;
        done_ = false;
        idle_latch_ = 0;
        idle_from_ = UINT64_MAX;
        settled_ = false;
        host_->set_irq_handler(PORT1_IRQHandler);
        // On the firmware's thread.
        host_->board.link.on_latch = [this](const model::Latch& l) {
            if (l.index + 1 == idle_latch_) {
                // The frame that must be the last: once its latch sequence
                // and the pause after it are over, any access of the
                // firmware's own reaches this stop.
                idle_from_ = l.time + kLatchTail + idle_pause_;
                host_->stop_at_cycle(idle_from_ + 1);
            }
            ++latches_seen_;
            signal();
        };
        host_->on_tick = [this](uint64_t now) {
            if (!settled_ && now >= idle_from_) {
                settled_ = true;
                signal();
            }
        };
    }

    void quiet() {
        host_->board.set_recording(false);
        host_->board.rom.set_recording(false);
    }

    // Before start(): the run must go idle after its latch number `n`, once
    // the pause the rules put after that frame (`pause` cycles) is over.
    void idle_after(uint64_t n, uint64_t pause = 0) {
        idle_latch_ = n;
        idle_pause_ = pause;
    }

    void start() {
        runner_ = std::thread([this] {
            try {
                fxstrip_main();
                outcome_ = "returned";
            } catch (const model::RunStopped& e) {
                outcome_ = "stopped";
                stop_reason_ = e.what();
            } catch (const std::exception& e) {
                outcome_ = std::string("error: ") + e.what();
            }
            done_ = true;
            signal();
        });
    }

    void signal() {
        { std::lock_guard<std::mutex> lock(mutex_); }
        changed_.notify_all();
    }
    template <class Pred>
    bool await(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, pred);
    }

    bool wait_done() {
        return await([this] { return done_.load(); });
    }

    // The run armed by idle_after(n) must be idle now: it has reached the end
    // of frame n's latch sequence and pause in model time, and made no
    // access after it (which would have stopped it). Then nothing of its own
    // follows: the firmware makes no access until the test acts (a press, or
    // the poke of finish(), which checks that the poke's was the next).
    void expect_idle() {
        const uint64_t n = idle_latch_;
        ASSERT_NE(n, 0u) << "idle_after() before start()";
        ASSERT_TRUE(await([this] { return settled_.load() || done_.load(); }))
            << "only " << latches_seen_ << " latches";
        EXPECT_TRUE(settled_.load()) << "the run ended: " << outcome_ << " " << stop_reason_;
        EXPECT_FALSE(done_.load()) << "the firmware went on after frame " << n << ": " << outcome_ << " "
                                   << stop_reason_;
        EXPECT_EQ(latches_seen_.load(), n) << "frames kept coming";
        EXPECT_EQ(key_flag, idle_value_) << "selector while idle";
        idle_checked_ = true;
    }

    // A press while the selector idles (expect_idle() first): the handler
    // runs on this thread, and the run goes on without the idle stop.
    void press_while_idle() {
        host_->stop_at_cycle(UINT64_MAX);
        idle_checked_ = false;
        host_->press_from_outside();
    }

    // Ends the run whatever it is doing and joins the firmware thread.
    void finish() {
        if (!runner_.joinable()) return;
        const bool poked = !done_;
        if (poked) {
            host_->request_stop();
            key_flag = 1;  // leaves the idle loop into an effect, whose first access stops
        }
        runner_.join();
        if (idle_checked_) {
            // The poke's effect made the first access after the idle point.
            idle_checked_ = false;
            EXPECT_TRUE(poked) << "the run ended by itself: " << stop_reason_;
            EXPECT_EQ(stop_reason_, "stop requested");
        }
    }

    // The latches after the control frames against `want`, and the pauses.
    void expect_run(const Expected& want) {
        const auto& latches = host_->board.link.latches();
        ASSERT_EQ(latches.size(), kControlFrames + want.frames.size());
        for (size_t n = 0; n < want.frames.size(); ++n) {
            const auto& d = latches[kControlFrames + n].drivers.at(0);
            ASSERT_EQ(d.kind, model::FrameKind::Grayscale) << "frame " << n;
            ASSERT_EQ(d.gs, want.frames[n]) << "grayscale frame " << n << " of the run";
        }
        const auto& got = host_->board.pauses();
        ASSERT_EQ(got.size(), want.pauses.size());
        for (size_t p = 0; p < got.size(); ++p) {
            EXPECT_EQ(got[p].cycles, want.pauses[p].cycles) << "pause " << p;
            EXPECT_EQ(got[p].latches_before, want.pauses[p].latches_before) << "pause " << p;
        }
        for (const auto& f : host_->board.link.faults()) ADD_FAILURE() << f.describe();
    }

    std::unique_ptr<model::HostBoard> host_;
    std::thread runner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<uint64_t> latches_seen_{0};
    std::atomic<bool> done_{false}, settled_{false};
    std::atomic<uint64_t> idle_from_{UINT64_MAX};
    uint64_t idle_latch_ = 0, idle_pause_ = 0;
    bool idle_checked_ = false;
    std::string outcome_, stop_reason_;
    uint8_t idle_value_ = 0;
};

class FxstripApp : public FxstripBoard, public ::testing::WithParamInterface<uint64_t> {
protected:
    uint64_t power_up() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(PowerUp, FxstripApp, ::testing::ValuesIn(testsupport::kPowerUps),
                         [](const auto& info) { return testsupport::power_up_name(info.param); });

// ---- Set-up ------------------------------------------------------------------

TEST_P(FxstripApp, SetUpCallsTheRomServicesThenSetsThePinsThenSendsTwoControlFramesAndIdles) {
    // Every register a step changes starts with the other bits in the state
    // that shows a wrong mask: 1 where a step clears, 0 where it sets. Port
    // 1's REN byte lies in port 2's 16-bit DIR access and must keep its value.
    struct Seed {
        int port;
        uint32_t offset;
        uint8_t value;
    };
    const Seed seeds[] = {
        {1, pinsteps::OUT, 0xFF},  {1, pinsteps::DIR, 0x00},  {1, pinsteps::SEL0, 0xFF},
        {1, pinsteps::SEL1, 0xFF}, {1, pinsteps::REN, 0xF0},  {2, pinsteps::OUT, 0xFF},
        {2, pinsteps::DIR, 0x00},  {2, pinsteps::SEL0, 0xFF}, {2, pinsteps::SEL1, 0xFF},
        {3, pinsteps::OUT, 0x1F},  {3, pinsteps::DIR, 0x00},  {3, pinsteps::SEL0, 0xFF},
        {3, pinsteps::SEL1, 0xFF}, {4, pinsteps::DIR, 0x00},  {4, pinsteps::SEL0, 0x00},
        {4, pinsteps::SEL1, 0xFF}, {5, pinsteps::DIR, 0xFF},  {5, pinsteps::REN, 0xFF},
        {5, pinsteps::SEL0, 0xFF}, {5, pinsteps::SEL1, 0xFF},
    };
    auto& ports = host_->board.ports;
    for (const Seed& seed : seeds) ports.set_reg(seed.port, seed.offset, seed.value);
    host_->board.clear_records();

    pinsteps::Expected pins(ports);
    pins.as_output(1, 0x01);
    pins.low(1, 0x01);
    pins.as_output(2, 0x07);
    pins.low(2, 0x07);
    pins.as_output(3, 0xE0);
    pins.low(3, 0xE0);
    pins.as_input(5, 0x04);
    pins.peripheral_output(4, 0x0C, 1);

    idle_after(kControlFrames);
    start();
    expect_idle();
    finish();

    struct Call {
        uint32_t table, slot;
        std::array<uint32_t, 4> args;
    };
    const Call calls[] = {
        {25, 0, {0, 0, 0, 0}},         {5, 0, {2, 4, 0, 0}},          {5, 0, {1, 4, 0, 0}},
        {5, 0, {4, 3, 0x10000000, 0}}, {5, 0, {8, 3, 0x20000000, 0}}, {5, 0, {0x10000000, 2, 0, 0}},
        {9, 5, {1, 0x02, 0, 0}},       {9, 13, {1, 0x02, 0, 0}},      {9, 10, {1, 0x02, 0, 0}},
        {11, 6, {51, 0, 0, 0}},        {20, 5, {2, 0, 0, 0}},         {11, 0, {0, 0, 0, 0}},
    };
    const auto& rom = host_->board.rom.calls();
    ASSERT_EQ(rom.size(), std::size(calls));
    for (size_t i = 0; i < rom.size(); ++i) {
        EXPECT_EQ(rom[i].table, calls[i].table) << "step " << i + 1;
        EXPECT_EQ(rom[i].slot, calls[i].slot) << "step " << i + 1;
        EXPECT_EQ(rom[i].args, calls[i].args) << "step " << i + 1;
    }

    // Steps 13 to 20 after the last ROM call, then only port 3's output
    // register (the link) for the two control frames.
    const auto& acc = host_->board.accesses();
    const auto& want = pins.accesses();
    ASSERT_GT(acc.size(), want.size());
    EXPECT_GT(acc.front().time, rom.back().time);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(pinsteps::same_access(acc[i], want[i]))
            << "access " << i << ": got addr 0x" << std::hex << acc[i].addr << " value 0x" << acc[i].value
            << ", want addr 0x" << want[i].addr << " value 0x" << want[i].value;
    }
    for (size_t i = want.size(); i < acc.size(); ++i) {
        ASSERT_EQ(acc[i].addr, pinsteps::kBase[3] + pinsteps::OUT) << "access " << i;
    }

    // Two identical control frames that the driver accepts, nothing more.
    const auto& latches = host_->board.link.latches();
    ASSERT_EQ(latches.size(), kControlFrames);
    for (const auto& l : latches) {
        const auto& d = l.drivers.at(0);
        ASSERT_EQ(d.kind, model::FrameKind::Control);
        EXPECT_EQ(d.ctl.write_code, rules::kWriteCode);
        EXPECT_TRUE(d.ctl.LSDVLT);
        EXPECT_FALSE(d.ctl.ESPWM);
        EXPECT_TRUE(d.ctl.RFRESH);
        EXPECT_TRUE(d.ctl.TMGRST);
        EXPECT_TRUE(d.ctl.DSPRPT);
        EXPECT_EQ(d.ctl.BC, (std::array<uint8_t, 3>{1, 1, 1}));
        EXPECT_EQ(d.ctl.MC, (std::array<uint8_t, 3>{3, 3, 3}));
        std::array<uint8_t, 48> dc{};
        dc.fill(127);
        EXPECT_EQ(d.ctl.DC, dc);
    }
    EXPECT_EQ(latches[0].drivers[0].bits, latches[1].drivers[0].bits);
    EXPECT_TRUE(host_->board.link.shown()[0].has_ctl);
    EXPECT_FALSE(host_->board.link.shown()[0].has_gs) << "no grayscale frame before a press";
    for (const auto& f : host_->board.link.faults()) ADD_FAILURE() << f.describe();
}

// ---- Selector ----------------------------------------------------------------

TEST_P(FxstripApp, OnePressFromIdleStartsRedBreathingAndItRepeats) {
    quiet();
    host_->stop_after_latches(kControlFrames + 2 * 480 + 6);
    idle_after(kControlFrames);
    start();
    expect_idle();
    press_while_idle();  // the loop is idle: the handler runs here
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(outcome_, "stopped");
    EXPECT_EQ(key_flag, 1);
    EXPECT_EQ(host_->interrupts_taken(), 1u);
    expect_run(Expected{}.then(1).then(1).then(1, 6));
}

TEST_P(FxstripApp, TwoPressesDuringRedBreathingSkipGreen) {
    quiet();
    host_->press_after_latches(2);    // during the second control frame: 1
    host_->press_after_latches(100);  // two presses in red's cycle: 3
    host_->press_after_latches(300);
    host_->stop_after_latches(kControlFrames + 480 + 10);
    start();
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(outcome_, "stopped");
    EXPECT_EQ(key_flag, 3);
    expect_run(Expected{}.then(1).then(3, 10));
}

TEST_P(FxstripApp, ThirteenPressesSelectColourChangingAndTheFourteenthIdlesOnItsLastFrame) {
    quiet();
    for (uint64_t n = 2; n <= 14; ++n) host_->press_after_latches(n);  // 1 .. 13
    host_->press_after_latches(600);                                   // during the colour-changing cycle: 0
    const Expected want = Expected{}.then(1).then(13);
    idle_after(want.latches(), want.pause_after(want.latches()));
    start();
    expect_idle();
    finish();
    expect_run(want);
    EXPECT_EQ(host_->board.link.shown()[0].gs, want.frames.back()) << "the LEDs keep the last frame";
}

struct AfterCustomCase {
    int extra_presses;
    int next_effect;  // 0: idle
};

void PrintTo(const AfterCustomCase& c, std::ostream* os) {
    *os << c.extra_presses << " presses, then effect " << c.next_effect;
}

class FxstripAfterCustom : public FxstripBoard,
                           public ::testing::WithParamInterface<std::tuple<AfterCustomCase, uint64_t>> {
protected:
    uint64_t power_up() const override { return std::get<1>(GetParam()); }
};

TEST_P(FxstripAfterCustom, PressesDuringTheCustomChaseWrapPastThirteen) {
    const AfterCustomCase c = std::get<0>(GetParam());
    quiet();
    for (uint64_t n = 2; n <= 13; ++n) host_->press_after_latches(n);  // 1 .. 12
    const uint64_t chase_start = kControlFrames + 480;
    for (int p = 0; p < c.extra_presses; ++p) {
        host_->press_after_latches(chase_start + 2 + 4 * static_cast<uint64_t>(p));
    }
    Expected want = Expected{}.then(1).then(12);
    if (c.next_effect == 0) {
        idle_after(want.latches(), want.pause_after(want.latches()));
        start();
        expect_idle();
        finish();
    } else {
        want.then(c.next_effect, 10);
        host_->stop_after_latches(kControlFrames + want.frames.size());
        start();
        ASSERT_TRUE(wait_done());
        EXPECT_EQ(key_flag, c.next_effect);
    }
    expect_run(want);
}

INSTANTIATE_TEST_SUITE_P(TwoIdleThreeRed, FxstripAfterCustom,
                         ::testing::Combine(::testing::Values(AfterCustomCase{2, 0}, AfterCustomCase{3, 1}),
                                            ::testing::ValuesIn(testsupport::kPowerUps)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param).extra_presses) + "presses_" +
                                    testsupport::power_up_name(std::get<1>(info.param));
                         });

// A press after the interrupt set-up (steps 7 to 12) but before the set-up
// has ended is counted: the red breathing starts right after the second
// control frame.
enum class PressAt { AfterStep10, AfterStep12, BetweenControlFrames };

void PrintTo(PressAt p, std::ostream* os) {
    *os << (p == PressAt::AfterStep10   ? "after step 10"
            : p == PressAt::AfterStep12 ? "after step 12"
                                        : "between the control frames");
}

class FxstripEarlyPress : public FxstripBoard,
                          public ::testing::WithParamInterface<std::tuple<PressAt, uint64_t>> {
protected:
    uint64_t power_up() const override { return std::get<1>(GetParam()); }
    PressAt at() const { return std::get<0>(GetParam()); }
};

TEST_P(FxstripEarlyPress, IsCountedOnceTheSetUpEnds) {
    uint64_t press_cycle = 0;
    if (at() != PressAt::BetweenControlFrames) {
        // Probe run: when the set-up makes its ROM calls on the model's clock.
        host_->stop_after_latches(kControlFrames);
        start();
        ASSERT_TRUE(wait_done());
        const auto& calls = host_->board.rom.calls();
        ASSERT_EQ(calls.size(), 12u);
        press_cycle = calls[at() == PressAt::AfterStep10 ? 9 : 11].time + 1;
        fresh_board();
    }
    if (at() == PressAt::BetweenControlFrames) {
        host_->press_after_latches(1);
    } else {
        host_->press_at_cycle(press_cycle);
    }
    host_->stop_after_latches(kControlFrames + 6);
    start();
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(outcome_, "stopped");
    EXPECT_EQ(key_flag, 1);
    EXPECT_EQ(host_->interrupts_taken(), 1u);
    // The handler ran once the master enable (step 12) was on.
    const auto& calls = host_->board.rom.calls();
    ASSERT_EQ(calls.size(), 14u);
    EXPECT_EQ(calls[12].table, 9u);
    EXPECT_EQ(calls[12].slot, 15u);
    expect_run(Expected{}.then(1, 6));
}

INSTANTIATE_TEST_SUITE_P(Timing, FxstripEarlyPress,
                         ::testing::Combine(::testing::Values(PressAt::AfterStep10, PressAt::AfterStep12,
                                                              PressAt::BetweenControlFrames),
                                            ::testing::ValuesIn(testsupport::kPowerUps)),
                         [](const auto& info) {
                             const PressAt at = std::get<0>(info.param);
                             const std::string name = at == PressAt::AfterStep10   ? "AfterStep10"
                                                      : at == PressAt::AfterStep12 ? "AfterStep12"
                                                                                   : "BetweenControlFrames";
                             return name + "_" + testsupport::power_up_name(std::get<1>(info.param));
                         });

// ---- Handler -----------------------------------------------------------------

TEST_P(FxstripApp, HandlerAcknowledgesWhatIsPendingAndAdvancesTheSelectorWrappingAtFourteen) {
    for (int k = 0; k <= 13; ++k) {
        key_flag = static_cast<uint8_t>(k);
        host_->board.rom.press();  // sets port 1 pin 1's interrupt flag
        const size_t before = host_->board.rom.calls().size();
        PORT1_IRQHandler();
        EXPECT_EQ(key_flag, rules::advance(k, 1)) << "from " << k;
        const auto& calls = host_->board.rom.calls();
        ASSERT_EQ(calls.size(), before + 2) << "from " << k;
        const auto& status = calls[before];
        const auto& clear = calls[before + 1];
        EXPECT_EQ(status.table, 9u);
        EXPECT_EQ(status.slot, 15u);
        EXPECT_EQ(status.args, (std::array<uint32_t, 4>{1, 0, 0, 0}));
        EXPECT_EQ(status.result, 0x02u);
        EXPECT_EQ(clear.table, 9u);
        EXPECT_EQ(clear.slot, 13u);
        EXPECT_EQ(clear.args, (std::array<uint32_t, 4>{1, status.result, 0, 0}));
        EXPECT_FALSE(host_->board.rom.flag_pending());
    }
    EXPECT_TRUE(host_->board.accesses().empty()) << "the handler touches no register";
    EXPECT_TRUE(host_->board.link.latches().empty());
}

}  // namespace
