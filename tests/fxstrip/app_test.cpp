// The fxstrip application on the board model: the set-up as the exact
// sequence of ROM calls and pin register accesses, the two control frames,
// the selector driven by button presses, and the interrupt handler.
//
// fxstrip_main never returns, so it runs on a thread of its own. A run ends
// when the model's stop condition throws model::RunStopped out of the
// firmware. The idle selector touches no register, so an idle run is ended
// by request_stop() plus a selector value that starts an effect, whose first
// access then throws; every check is made after the thread has been joined.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "model/host.h"
#include "tests/fxstrip/fxstrip_api.h"
#include "tests/fxstrip/pin_steps.h"
#include "sim/checks/rules.h"

namespace rules = sim::checks::rules;

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kControlFrames = 2;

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
};

class FxstripApp : public ::testing::Test {
protected:
    void SetUp() override { fresh_board(); }
    void TearDown() override { finish(); }

    // Power-on state: a new board, zero-filled key_flag and frame buffer.
    void fresh_board() {
        finish();
        host_.reset();
        host_ = std::make_unique<model::HostBoard>();
        key_flag = 0;
        for (int& v : GSdata) v = 0;
        latches_seen_ = 0;
        done_ = false;
        host_->set_irq_handler(PORT1_IRQHandler);
        host_->board.link.on_latch = [this](const model::Latch&) { ++latches_seen_; };
    }

    void quiet() {
        host_->board.set_recording(false);
        host_->board.rom.set_recording(false);
    }

    void start() {
        runner_ = std::thread([this] {
            try {
                fxstrip_main();
                outcome_ = "returned";
            } catch (const model::RunStopped&) {
                outcome_ = "stopped";
            } catch (const std::exception& e) {
                outcome_ = std::string("error: ") + e.what();
            }
            done_ = true;
        });
    }

    // Waits until `n` latches have been seen or the run has ended.
    bool wait_latches(uint64_t n, std::chrono::seconds timeout = 60s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (latches_seen_ < n && !done_) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return latches_seen_ >= n;
    }

    bool wait_done(std::chrono::seconds timeout = 60s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done_) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // After `n` latches the firmware must go idle: no further latch follows
    // while the run keeps going (it has not stopped or failed).
    void expect_idle_after(uint64_t n) {
        ASSERT_TRUE(wait_latches(n)) << "only " << latches_seen_ << " latches";
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(latches_seen_.load(), n) << "frames kept coming";
        EXPECT_FALSE(done_.load()) << "the run ended: " << outcome_;
        EXPECT_EQ(key_flag, idle_value_) << "selector while idle";
    }

    // Ends the run whatever it is doing and joins the firmware thread.
    void finish() {
        if (!runner_.joinable()) return;
        if (!done_) {
            host_->request_stop();
            key_flag = 1;  // leaves the idle loop into an effect, whose first access stops
        }
        runner_.join();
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
    std::atomic<uint64_t> latches_seen_{0};
    std::atomic<bool> done_{false};
    std::string outcome_;
    uint8_t idle_value_ = 0;
};

// ---- Set-up ------------------------------------------------------------------

TEST_F(FxstripApp, SetUpCallsTheRomServicesThenSetsThePinsThenSendsTwoControlFramesAndIdles) {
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

    start();
    expect_idle_after(kControlFrames);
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

TEST_F(FxstripApp, OnePressFromIdleStartsRedBreathingAndItRepeats) {
    quiet();
    host_->stop_after_latches(kControlFrames + 2 * 480 + 6);
    start();
    expect_idle_after(kControlFrames);
    host_->press_from_outside();  // the loop is idle: the handler runs here
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(outcome_, "stopped");
    EXPECT_EQ(key_flag, 1);
    EXPECT_EQ(host_->interrupts_taken(), 1u);
    expect_run(Expected{}.then(1).then(1).then(1, 6));
}

TEST_F(FxstripApp, TwoPressesDuringRedBreathingSkipGreen) {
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

TEST_F(FxstripApp, ThirteenPressesSelectColourChangingAndTheFourteenthIdlesOnItsLastFrame) {
    quiet();
    for (uint64_t n = 2; n <= 14; ++n) host_->press_after_latches(n);  // 1 .. 13
    host_->press_after_latches(600);                                   // during the colour-changing cycle: 0
    start();
    expect_idle_after(kControlFrames + 480 + 1024);
    finish();
    const Expected want = Expected{}.then(1).then(13);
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

class FxstripAfterCustom : public FxstripApp, public ::testing::WithParamInterface<AfterCustomCase> {};

TEST_P(FxstripAfterCustom, PressesDuringTheCustomChaseWrapPastThirteen) {
    const AfterCustomCase c = GetParam();
    quiet();
    for (uint64_t n = 2; n <= 13; ++n) host_->press_after_latches(n);  // 1 .. 12
    const uint64_t chase_start = kControlFrames + 480;
    for (int p = 0; p < c.extra_presses; ++p) {
        host_->press_after_latches(chase_start + 2 + 4 * static_cast<uint64_t>(p));
    }
    Expected want = Expected{}.then(1).then(12);
    if (c.next_effect == 0) {
        start();
        expect_idle_after(kControlFrames + want.frames.size());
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
                         ::testing::Values(AfterCustomCase{2, 0}, AfterCustomCase{3, 1}),
                         [](const auto& info) {
                             return std::to_string(info.param.extra_presses) + "presses";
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

class FxstripEarlyPress : public FxstripApp, public ::testing::WithParamInterface<PressAt> {};

TEST_P(FxstripEarlyPress, IsCountedOnceTheSetUpEnds) {
    uint64_t press_cycle = 0;
    if (GetParam() != PressAt::BetweenControlFrames) {
        // Probe run: when the set-up makes its ROM calls on the model's clock.
        host_->stop_after_latches(kControlFrames);
        start();
        ASSERT_TRUE(wait_done());
        const auto& calls = host_->board.rom.calls();
        ASSERT_EQ(calls.size(), 12u);
        press_cycle = calls[GetParam() == PressAt::AfterStep10 ? 9 : 11].time + 1;
        fresh_board();
    }
    if (GetParam() == PressAt::BetweenControlFrames) {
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
                         ::testing::Values(PressAt::AfterStep10, PressAt::AfterStep12,
                                           PressAt::BetweenControlFrames),
                         [](const auto& info) {
                             switch (info.param) {
                                 case PressAt::AfterStep10: return "AfterStep10";
                                 case PressAt::AfterStep12: return "AfterStep12";
                                 default: return "BetweenControlFrames";
                             }
                         });

// ---- Handler -----------------------------------------------------------------

TEST_F(FxstripApp, HandlerAcknowledgesWhatIsPendingAndAdvancesTheSelectorWrappingAtFourteen) {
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
