// The frame-stream checker on synthetic streams: a clean stream passes, and
// each kind of fault (a wrong frame, a skipped effect, a truncated run, a
// missing pause, a frame while idle, a missed start, a protocol fault, a wrong
// set-up, an interrupt outside the race window) is caught as its own kind.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "sim/soak/checker.h"
#include "sim/checks/rules.h"

namespace rules = sim::checks::rules;

namespace {

using sim::soak::Checker;
using sim::soak::ErrorKind;

constexpr uint64_t kFrameCycles = 20'000;  // shifting one frame out
constexpr uint64_t kStep = 500;            // work between two frames

// What a case bends in one run of an effect.
struct Bend {
    int drop_frame = -1;       // leave this frame out
    int corrupt_frame = -1;    // change channel 7 of this frame
    int skip_pause = -1;       // leave out the pause after this frame
    int irq_after_frame = -1;  // an interrupt after this frame
    int irqs = 1;              // how many there
    uint64_t step = kStep;     // work before each frame
};

// Writes a stream the way the emulator would see a correct fxstrip, step by
// step, so a case can bend exactly one thing.
class Stream {
public:
    explicit Stream(Checker& c) : c_(c) {}

    Checker& c() { return c_; }
    uint64_t now() const { return t_; }
    void wait(uint64_t cycles) { t_ += cycles; }

    void latch_raw(model::FrameKind kind, const rules::Frame& gs, const model::ControlFields& ctl,
                   uint64_t bits = model::kFrameBits) {
        model::Latch l;
        l.index = index_++;
        l.start_time = t_;
        t_ += kFrameCycles;
        l.time = t_;
        l.bits = bits;
        model::DriverFrame d;
        d.kind = kind;
        d.gs = gs;
        d.ctl = ctl;
        l.drivers.push_back(d);
        c_.on_latch(l);
    }
    void control() { latch_raw(model::FrameKind::Control, {}, sim::soak::expected_control()); }
    void frame(const rules::Frame& f) { latch_raw(model::FrameKind::Grayscale, f, {}); }
    void setup() {
        wait(1000);
        control();
        wait(kStep);
        control();
        wait(30);
    }
    void irq() {
        c_.on_interrupt(t_);
        t_ += 40;
    }
    void enter(int k) {
        t_ += 10;
        c_.on_effect(t_, k);
    }
    void exit() {
        t_ += 10;
        c_.on_effect(t_, 0);
        t_ += 10;
    }

    // One whole call of effect k.
    void run(int k, const Bend& b = {}) {
        enter(k);
        const rules::Cycle c = rules::effect_cycle(k);
        for (int i = 0; i < static_cast<int>(c.frames.size()); ++i) {
            wait(b.step);
            if (i != b.drop_frame) {
                rules::Frame f = c.frames[static_cast<size_t>(i)];
                if (i == b.corrupt_frame) f[7] ^= 1;
                frame(f);
            }
            if (i == b.irq_after_frame) {
                for (int n = 0; n < b.irqs; ++n) irq();
            }
            for (const rules::Pause& p : c.pauses) {
                if (p.after_frame == i && i != b.skip_pause) wait(p.cycles);
            }
        }
        exit();
    }
    // Interrupts that bring the selector from `from` to `to`.
    void presses(int from, int to) {
        for (int n = 0; n < (to - from + 14) % 14; ++n) irq();
    }

private:
    Checker& c_;
    uint64_t t_ = 0;
    uint64_t index_ = 0;
};

struct Case {
    std::string name;
    std::function<void(Stream&)> script;
    std::optional<ErrorKind> expect;  // nullopt: the stream is clean
};

// Presses during a run select the next effect once the run returns.
void base(Stream& s) {
    s.setup();
    s.presses(0, 8);
    s.run(8, {.irq_after_frame = 3, .irqs = 2});  // 8 -> 10
    s.run(10);
    s.run(10, {.irq_after_frame = 15});            // -> 11
    s.run(11, {.irq_after_frame = 0, .irqs = 3});  // 11 -> 0
    s.wait(5'000'000);
}

const Case kCases[] = {
    {"clean stream", [](Stream& s) { base(s); }, std::nullopt},
    {"bouncing contact counts three",
     [](Stream& s) {
         s.setup();
         s.irq();
         s.irq();
         s.irq();
         s.run(3);
     },
     std::nullopt},
    {"fourteenth press idles, fifteenth restarts",
     [](Stream& s) {
         s.setup();
         s.presses(0, 12);
         s.run(12, {.irq_after_frame = 2, .irqs = 3});    // 12 -> 1
         s.run(1, {.irq_after_frame = 479, .irqs = 13});  // 1 -> 0
         s.wait(1'000'000);
         s.irq();
         s.run(1);
     },
     std::nullopt},
    {"press in the race window keeps the old effect",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.run(8);
         s.wait(5);
         s.irq();  // after the selector read 8
         s.run(8);
         s.run(9);
     },
     std::nullopt},
    {"burst in the race window keeps the old effect",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.run(8);
         for (int i = 0; i < 5; ++i) s.irq();
         s.run(8);
         s.run(13);
     },
     std::nullopt},
    {"press while idle starts the effect",
     [](Stream& s) {
         s.setup();
         s.wait(3'000'000);
         s.irq();
         s.run(1);
     },
     std::nullopt},
    {"press during set-up starts right after it",
     [](Stream& s) {
         s.wait(100);
         s.control();
         s.irq();
         s.control();
         s.wait(100);
         s.run(1);
     },
     std::nullopt},
    {"run cut by the end of the stream",
     [](Stream& s) {
         s.setup();
         s.irq();
         s.enter(1);
         s.wait(kStep);
         s.frame(rules::effect_cycle(1).frames[0]);
     },
     std::nullopt},

    {"wrong frame",
     [](Stream& s) {
         s.setup();
         s.irq();
         s.run(1, {.corrupt_frame = 100});
     },
     ErrorKind::Frame},
    {"skipped effect",
     [](Stream& s) {
         s.setup();
         s.irq();
         s.run(2);
     },
     ErrorKind::Selection},
    {"two presses but the next effect, not the one after",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.run(8, {.irq_after_frame = 4, .irqs = 2});
         s.run(9);
     },
     ErrorKind::Selection},
    {"truncated run",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.run(8, {.drop_frame = 15});
     },
     ErrorKind::Truncated},
    {"missing frame in the middle",
     [](Stream& s) {
         s.setup();
         s.irq();
         s.run(1, {.drop_frame = 17});
     },
     ErrorKind::Frame},
    {"extra frame",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.enter(8);
         const rules::Cycle c = rules::effect_cycle(8);
         for (const auto& f : c.frames) {
             s.frame(f);
             s.wait(1'000'000);
         }
         s.frame(c.frames[0]);
         s.exit();
     },
     ErrorKind::Frame},
    {"missing pause",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.run(8, {.skip_pause = 6});
     },
     ErrorKind::Timing},
    {"missing hold at the peak",
     [](Stream& s) {
         s.setup();
         s.irq();
         s.run(1, {.skip_pause = 239});
     },
     ErrorKind::Timing},
    {"frame while idle",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.run(8, {.irq_after_frame = 5, .irqs = 6});  // 8 -> 0
         s.wait(1000);
         s.frame(rules::effect_cycle(8).frames[0]);
     },
     ErrorKind::Frame},
    {"grayscale frame before the set-up ended",
     [](Stream& s) {
         s.control();
         s.frame(rules::effect_cycle(1).frames[0]);
         s.control();
     },
     ErrorKind::Setup},
    {"control frame with other settings",
     [](Stream& s) {
         auto ctl = sim::soak::expected_control();
         ctl.DC[40] = 126;
         s.control();
         s.latch_raw(model::FrameKind::Control, {}, ctl);
     },
     ErrorKind::Setup},
    {"one control frame only",
     [](Stream& s) {
         s.control();
         s.irq();
         s.enter(1);
     },
     ErrorKind::Setup},
    {"selector holds an effect that never starts",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.run(8);
         s.wait(10'000);
         s.run(8);
     },
     ErrorKind::Selection},
    {"press while idle but no effect follows",
     [](Stream& s) {
         s.setup();
         s.irq();
         s.wait(1'000'000);
     },
     ErrorKind::Selection},
    {"press long before the entry is not in the race window",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.run(8);
         s.irq();
         s.wait(2'000);
         s.run(8);
     },
     ErrorKind::Selection},
    {"press before the previous return is not in the race window",
     [](Stream& s) {
         s.setup();
         s.presses(0, 8);
         s.run(8, {.irq_after_frame = 15});
         s.run(8);  // the selector read after the return: 9 is due
     },
     ErrorKind::Selection},
    {"latch after a short frame",
     [](Stream& s) {
         s.setup();
         s.latch_raw(model::FrameKind::Grayscale, {}, {}, 768);
     },
     ErrorKind::Protocol},
    {"protocol fault",
     [](Stream& s) {
         s.setup();
         s.c().on_protocol_fault({s.now(), model::ProtocolFaultKind::DataChangedWhileClockLow, 12});
     },
     ErrorKind::Protocol},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CheckerCase : public ::testing::TestWithParam<Case> {};

TEST_P(CheckerCase, CatchesExactlyWhatIsWrong) {
    const Case& tc = GetParam();
    Checker c;
    Stream s(c);
    tc.script(s);
    c.finish(s.now());
    std::string errors;
    for (const auto& e : c.errors())
        errors += std::string(sim::soak::to_string(e.kind)) + ": " + e.what + "\n";
    if (!tc.expect) {
        EXPECT_TRUE(c.clean()) << errors;
    } else {
        EXPECT_GE(c.totals().count(*tc.expect), 1u) << errors;
        ASSERT_FALSE(c.errors().empty());
        EXPECT_EQ(c.errors().front().kind, *tc.expect) << errors;
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string n;
    for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Streams, CheckerCase, ::testing::ValuesIn(kCases), case_name);

// Wait states make every span longer: the windows `times` as long accept a
// stream that much slower, and no slower. The cases sit either side of the
// scaled window (the step's work before a frame, the delay from a press
// while idle to the effect's entry).
struct WindowCase {
    const char* name;
    uint64_t times;  // the windows' scale
    std::function<void(Stream&)> script;
    std::optional<ErrorKind> expect;  // nullopt: the stream is clean
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

using sim::soak::kHandlerSpan;
using sim::soak::kSelectorWindow;
using sim::soak::kStepWork;

// A press while idle, then effect 1 entered `delay` cycles after the handler
// (the press itself takes 40 cycles, the entry 10).
void late_start(Stream& s, uint64_t delay) {
    s.setup();
    s.irq();
    s.wait(delay);
    s.run(1);
}

// Effect 2 with `step` cycles of work before each frame.
void slow_steps(Stream& s, uint64_t step) {
    s.setup();
    s.presses(0, 2);
    s.run(2, {.step = step});
}

const WindowCase kWindowCases[] = {
    {"step work within the window", 1, [](Stream& s) { slow_steps(s, kStepWork / 2); }, std::nullopt},
    {"step work beyond the window", 1, [](Stream& s) { slow_steps(s, 2 * kStepWork); }, ErrorKind::Timing},
    {"the same step work within three times the window", 3, [](Stream& s) { slow_steps(s, 2 * kStepWork); },
     std::nullopt},
    {"step work beyond three times the window", 3, [](Stream& s) { slow_steps(s, 4 * kStepWork); },
     ErrorKind::Timing},
    {"late start within the window", 1, [](Stream& s) { late_start(s, kSelectorWindow / 2); }, std::nullopt},
    {"late start beyond the window", 1,
     [](Stream& s) { late_start(s, 2 * (kSelectorWindow + kHandlerSpan)); }, ErrorKind::Selection},
    {"the same late start within three times the window", 3,
     [](Stream& s) { late_start(s, 2 * (kSelectorWindow + kHandlerSpan)); }, std::nullopt},
    {"late start beyond three times the window", 3,
     [](Stream& s) { late_start(s, 4 * (kSelectorWindow + kHandlerSpan)); }, ErrorKind::Selection},
};

class CheckerWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(CheckerWindows, ScaleWithTheSpans) {
    const WindowCase& tc = GetParam();
    Checker c(sim::soak::Windows{}.scaled(tc.times));
    Stream s(c);
    tc.script(s);
    c.finish(s.now());
    std::string errors;
    for (const auto& e : c.errors())
        errors += std::string(sim::soak::to_string(e.kind)) + ": " + e.what + "\n";
    if (!tc.expect) {
        EXPECT_TRUE(c.clean()) << errors;
    } else {
        ASSERT_FALSE(c.errors().empty());
        EXPECT_EQ(c.errors().front().kind, *tc.expect) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, CheckerWindows, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             std::string n;
                             for (const char ch : std::string(info.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// The windows at wait states: 1 + 2F + B times those at none.
TEST(CheckerWindows, AtWaitStates) {
    struct Row {
        uint32_t flash, bus;
        uint64_t times;
    };
    for (const Row& r : {Row{0, 0, 1}, Row{1, 0, 3}, Row{0, 1, 2}, Row{15, 15, 46}}) {
        const sim::soak::Windows w = sim::soak::Windows::at_wait_states(r.flash, r.bus);
        EXPECT_EQ(w.selector, kSelectorWindow * r.times) << r.flash << ", " << r.bus;
        EXPECT_EQ(w.handler, kHandlerSpan * r.times) << r.flash << ", " << r.bus;
        EXPECT_EQ(w.setup_tail, sim::soak::kSetupTail * r.times) << r.flash << ", " << r.bus;
        EXPECT_EQ(w.step_work, kStepWork * r.times) << r.flash << ", " << r.bus;
    }
}

// The totals follow the stream: counted presses, runs by effect, frames.
TEST(CheckerTotals, CountRunsFramesAndPresses) {
    Checker c;
    Stream s(c);
    base(s);
    c.finish(s.now());
    ASSERT_TRUE(c.clean());
    const auto& t = c.totals();
    EXPECT_EQ(t.interrupts, 8u + 2u + 1u + 3u);
    EXPECT_EQ(t.runs[8], 1u);
    EXPECT_EQ(t.runs[10], 2u);
    EXPECT_EQ(t.runs[11], 1u);
    EXPECT_EQ(t.control_frames, 2u);
    EXPECT_EQ(t.frames_checked, 16u + 16u + 16u + 32u);
    EXPECT_EQ(c.selector(), 0);
}

// A run the stream cut short is counted as such, not as complete.
TEST(CheckerTotals, RunCutAtTheEndIsNotComplete) {
    Checker c;
    Stream s(c);
    s.setup();
    s.presses(0, 8);
    s.enter(8);
    s.frame(rules::effect_cycle(8).frames[0]);
    c.finish(s.now());
    EXPECT_TRUE(c.clean());
    EXPECT_EQ(c.totals().cut_at_end, 1u);
    EXPECT_EQ(c.totals().runs[8], 0u);
}

// Events of the three streams may arrive out of step; the checker orders them.
TEST(CheckerTotals, StreamsMayArriveOutOfStep) {
    Checker c;
    Stream s(c);
    s.setup();
    const uint64_t press = s.now();
    s.wait(40);
    s.enter(1);
    // The interrupt is reported late, after the run began.
    c.on_interrupt(press);
    c.finish(s.now());
    EXPECT_TRUE(c.clean()) << (c.errors().empty() ? "" : c.errors().front().what);
}

}  // namespace
