// The scenario format: every step form once, the time units at the clock,
// and the malformed scenarios that must be refused with file, line and column.
#include <gtest/gtest.h>

#include <string>

#include "sim/checks/scenario.h"

namespace sc = sim::checks;

namespace {

// The value is in hertz, 3 MHz, whatever the name suggests: one second is 3,000,000 cycles and one
// microsecond is 3.
constexpr double kHz = 3e6;  // 1 ms = 3000 cycles

TEST(ScenarioTime, UnitsAtTheClock) {
    struct Case {
        const char* text;
        double hz;
        uint64_t cycles;
    };
    // The expected count is the number times the unit in seconds times the clock: 80us at 3 MHz is
    // 240 cycles and 2s at 48 MHz is 96,000,000. The text 1ms appears at two clocks, giving 3000
    // and 1000, so a parser that ignored its clock argument would fail.
    const Case cases[] = {
        {"250000cycles", kHz, 250'000},
        {"0cycles", kHz, 0},
        {"80us", kHz, 240},
        {"1ms", kHz, 3000},
        {"12ms", kHz, 36'000},
        {"1.5s", kHz, 4'500'000},
        {"0.5us", kHz, 2},  // 1.5 cycles rounds to the nearest cycle
        {"1ms", 1e6, 1000},
        {"2s", 48e6, 96'000'000},
    };
    for (const Case& c : cases) {
        const auto v = sc::parse_time(c.text, c.hz);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.cycles) << c.text << " at " << c.hz;
    }
    // A bare number, a unit alone, an unknown unit, a sign, a second point and an inner space are
    // all refused. A fraction is allowed for real time units, where 0.5us is rounded, but not for
    // cycles, so 1.5cycles is an error.
    for (const char* bad : {"5", "ms", "12xs", "-5ms", "1.2.3s", "1.5cycles", "s1", "", "12 ms"}) {
        // Declared inside the loop so that a message left by the previous text cannot satisfy the
        // check for this one.
        std::string why;
        EXPECT_FALSE(sc::parse_time(bad, kHz, &why).has_value()) << bad;
        EXPECT_NE(why.find("bad time"), std::string::npos) << bad;
    }
}

// One row per step form: what the parser must make of it.
struct Good {
    const char* text;
    sc::Op op;
    // Start of a press, hold or bounce; empty braces stand for a step that names neither a cycle
    // nor a frame.
    sc::When when;
    // The meaning follows the op: contacts of a bounce, a number of frames, a frame number, an
    // effect number or a key_flag value.
    uint64_t count;
    // Also depends on the op: the length of a hold, wait or silence, the spacing of a bounce, or
    // the absolute cycle of "wait until".
    uint64_t cycles;
    // In cycles; empty when the text gives no timeout, which differs from a timeout of zero.
    std::optional<uint64_t> timeout;
    // Drivers count from 1 and LEDs from 0, so "led 4.15" is the last LED of the fourth driver and
    // a plain "led 0" belongs to driver 1.
    int driver = 1, led = 0;
    sc::Rgb colour{};
};

class ScenarioSteps : public testing::TestWithParam<Good> {};

TEST_P(ScenarioSteps, Parses) {
    const Good& g = GetParam();
    // The added indent and trailing note must both vanish, since the step's text is compared with
    // the bare row below. Four drivers are declared so that the row for LED 4.15 is in range.
    const auto s = sc::parse_scenario(std::string("  ") + g.text + "   # note\n", "t.scn", {kHz, 4});
    ASSERT_EQ(s.steps.size(), 1u);
    const sc::Step& st = s.steps[0];
    EXPECT_EQ(st.op, g.op);
    EXPECT_EQ(st.when, g.when);
    EXPECT_EQ(st.count, g.count);
    EXPECT_EQ(st.cycles, g.cycles);
    EXPECT_EQ(st.timeout, g.timeout);
    EXPECT_EQ(st.text, g.text);
    EXPECT_EQ(st.line, 1);
    // Only the LED steps are compared on these fields; in other rows the defaults of Good are
    // never checked.
    if (g.op == sc::Op::ExpectLed || g.op == sc::Op::WaitLed) {
        EXPECT_EQ(st.driver, g.driver);
        EXPECT_EQ(st.led, g.led);
        EXPECT_EQ(st.colour, g.colour);
    }
}

using W = sc::When;
// Rows are filled by position, so a new field in the middle of Good would shift the later values.
// In "hold at 1s for 200ms" the start, 3,000,000, belongs in when and the length, 600,000, in
// cycles. "expect effect idle" must parse as effect 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, ScenarioSteps,
    testing::Values(
        Good{"press", sc::Op::Press, {}, 0, 0, {}},
        Good{"press at 2ms", sc::Op::Press, {W::AtCycle, 6000}, 0, 0, {}},
        Good{"press after frame 2", sc::Op::Press, {W::AfterFrame, 2}, 0, 0, {}},
        Good{"hold at 1s for 200ms", sc::Op::Hold, {W::AtCycle, 3'000'000}, 0, 600'000, {}},
        Good{"bounce 3 spacing 100us after frame 1", sc::Op::Bounce, {W::AfterFrame, 1}, 3, 300, {}},
        Good{"bounce 2", sc::Op::Bounce, {}, 2, 3000, {}},               // default spacing 1 ms
        Good{"bounce 2 spacing 0cycles", sc::Op::Bounce, {}, 2, 0, {}},  // contacts at once: they merge
        Good{"wait 5ms", sc::Op::WaitTime, {}, 0, 15'000, {}},
        Good{"wait until 1s", sc::Op::WaitUntil, {}, 0, 3'000'000, {}},
        Good{"wait frames 16 timeout 2s", sc::Op::WaitFrames, {}, 16, 0, 6'000'000},
        Good{"wait frame 2", sc::Op::WaitFrame, {}, 2, 0, {}},
        Good{"wait effect 13 timeout 30s", sc::Op::WaitEffect, {}, 13, 0, 90'000'000},
        Good{"wait effect change", sc::Op::WaitEffectChange, {}, 0, 0, {}},
        Good{"wait idle timeout 1s", sc::Op::WaitIdle, {}, 0, 0, 3'000'000},
        Good{"wait led 4.15 0,0,20000", sc::Op::WaitLed, {}, 0, 0, {}, 4, 15, {0, 0, 20000}},
        Good{"expect led 0 65535,0,0 timeout 1ms", sc::Op::ExpectLed, {}, 0, 0, 3000, 1, 0, {65535, 0, 0}},
        Good{"expect led 2.3 off", sc::Op::ExpectLed, {}, 0, 0, {}, 2, 3, {0, 0, 0}},
        Good{"expect key_flag 13", sc::Op::ExpectKeyFlag, {}, 13, 0, {}},
        Good{"expect effect 3 timeout 1ms", sc::Op::ExpectEffect, {}, 3, 0, 3000},
        Good{"expect effect idle", sc::Op::ExpectEffect, {}, 0, 0, {}},
        Good{"expect silence 10s timeout 1s", sc::Op::ExpectSilence, {}, 0, 30'000'000, 3'000'000},
        Good{"expect frames 3", sc::Op::ExpectFrames, {}, 3, 0, {}}));

TEST(ScenarioSteps, WholeFrameForms) {
    std::string values;
    // Each channel gets a different value, so a swapped or skipped one shows up. The largest,
    // 47,000, still fits the 16-bit range.
    for (int i = 0; i < 48; ++i) values += " " + std::to_string(i * 1000);
    const auto s = sc::parse_scenario(
        "expect frame driver 2 all 1,2,3\nexpect frame" + values + " timeout 1ms\n", "f", {kHz, 4});
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].driver, 2);
    // A frame holds three consecutive channels per LED, so "all 1,2,3" must repeat the triple 16
    // times: LED 5 takes channels 15, 16 and 17.
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(s.steps[0].frame[3 * n], 1);
        EXPECT_EQ(s.steps[0].frame[3 * n + 1], 2);
        EXPECT_EQ(s.steps[0].frame[3 * n + 2], 3);
    }
    EXPECT_EQ(s.steps[1].driver, 1);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(s.steps[1].frame[i], i * 1000);
    EXPECT_EQ(s.steps[1].timeout, 3000u);
    EXPECT_EQ(s.steps[1].line, 2);
}

TEST(ScenarioSteps, CommentsAndBlankLinesKeepLineNumbers) {
    const auto s = sc::parse_scenario("# header\n\n   \npress # now\n\twait 1ms\r\n", "c", {kHz, 1});
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].line, 4);
    EXPECT_EQ(s.steps[0].text, "press");
    EXPECT_EQ(s.steps[1].line, 5);
    EXPECT_EQ(s.steps[1].cycles, 3000u);
}

// Malformed scenarios: exit 2 in ledsim, with this one line.
struct Bad {
    const char* name;
    const char* text;
    // Chain length given to the parser, which decides whether a driver number exists.
    int drivers;
    // Both count from 1, and the column points at the offending word with its indent included: in
    // "  wait until -5ms" that is 14. Where a word is missing, it is one past the end, as 22 for
    // the 21 characters of "wait frames 3 timeout".
    int line, column;
    const char* message;  // a part of the message
};

class ScenarioBadInput : public testing::TestWithParam<Bad> {};

TEST_P(ScenarioBadInput, NamesFileLineAndColumn) {
    const Bad& b = GetParam();
    try {
        sc::parse_scenario(b.text, "bad.scn", {kHz, b.drivers});
        // Reached only if the parser returns normally, so an accepted text cannot pass unnoticed.
        FAIL() << "accepted: " << b.text;
    } catch (const sc::ParseError& e) {
        EXPECT_EQ(e.file(), "bad.scn");
        EXPECT_EQ(e.line(), b.line);
        EXPECT_EQ(e.column(), b.column);
        EXPECT_NE(e.message().find(b.message), std::string::npos) << e.what();
        const std::string what = e.what();
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with file, line and column.
        EXPECT_EQ(what.rfind("bad.scn:" + std::to_string(b.line) + ":" + std::to_string(b.column) + ": ", 0),
                  0u)
            << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

// The limits sit next to accepted values: effect 14 is refused while the table of good steps takes
// 13. ReleaseUnheld and PressWhileHeld need the parser to remember from step to step whether the
// button is down. The row names become test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioBadInput,
    testing::Values(Bad{"UnknownStep", "press\njump 5ms\n", 1, 2, 1, "unknown step 'jump'"},
                    Bad{"UnknownWait", "wait forever", 1, 1, 6, "unknown wait 'forever'"},
                    Bad{"UnknownExpectation", "expect colour 1", 1, 1, 8, "unknown expectation 'colour'"},
                    Bad{"TimeWithoutUnit", "wait 5", 1, 1, 6, "bad time '5'"},
                    Bad{"TimeBadUnit", "press at 12xs", 1, 1, 10, "bad time '12xs'"},
                    Bad{"TimeNegative", "  wait until -5ms", 1, 1, 14, "bad time '-5ms'"},
                    Bad{"TimeTwoPoints", "expect silence 1.2.3s", 1, 1, 16, "bad time"},
                    Bad{"TimeMissing", "wait frames 3 timeout", 1, 1, 22, "expected a time"},
                    Bad{"LedPastTheDriver", "expect led 16 off", 1, 1, 12, "no LED 16"},
                    Bad{"LedOnAMissingDriver", "wait led 2.0 off", 1, 1, 10,
                        "no LED 2.0: the chain has 1 driver"},
                    Bad{"FrameOfAMissingDriver", "expect frame driver 5 all off", 4, 1, 21, "no driver 5"},
                    Bad{"ChannelTooLarge", "expect led 3 70000,0,0", 1, 1, 14, "bad grayscale value '70000'"},
                    Bad{"ColourTwoValues", "expect led 3 1,2", 1, 1, 14, "bad colour"},
                    Bad{"ShortFrame", "expect frame 1 2 3", 1, 1, 19, "48 channel values"},
                    Bad{"EffectOutOfRange", "wait effect 14", 1, 1, 13, "bad effect number"},
                    Bad{"KeyFlagOutOfRange", "expect key_flag 256", 1, 1, 17, "bad key_flag value"},
                    Bad{"TrailingWord", "# c\n\n  press at 1ms extra", 1, 3, 16, "unexpected 'extra'"},
                    Bad{"TwoTimings", "press at 1ms after frame 2", 1, 1, 14, "one 'at' or 'after frame'"},
                    Bad{"ReleaseUnheld", "release", 1, 1, 1, "release without a hold"},
                    Bad{"PressWhileHeld", "hold\npress", 1, 2, 1, "while the button is held"},
                    Bad{"ZeroSilence", "expect silence 0ms", 1, 1, 16, "above zero"}),
    [](const testing::TestParamInfo<Bad>& i) { return std::string(i.param.name); });

TEST(ScenarioBadInput, UnreadableFile) {
    try {
        sc::read_scenario("/nonexistent/dir/walk.scn", {kHz, 1});
        FAIL();
    } catch (const sc::ParseError& e) {
        // With no text to point into, the position is 1:1. The whole message is compared,
        // including the system's wording for a missing file.
        EXPECT_STREQ(e.what(),
                     "/nonexistent/dir/walk.scn:1:1: cannot read the scenario: No such file or directory");
    }
}

TEST(ScenarioRecorder, WritesPressesInTimeOrderAndReplaysThem) {
    sc::Recorder rec;
    rec.press_after_frame(2);  // resolved when frame 2 latches, at cycle 40000
    rec.press_at(30'000);
    rec.press_at(90'000);
    rec.press_after_frame(9);  // never reached: not written
    model::Latch l{};
    // Index 0 is frame 1, so the frames latch at cycles 20,000, 40,000 and 60,000. Frame 2
    // therefore falls between the presses at 30,000 and 90,000, although its press was recorded
    // first.
    for (uint64_t i = 0; i < 3; ++i) {
        l.index = i;
        l.time = 20'000 * (i + 1);
        rec.latch(l, 0);
    }
    // The end cycle comes back as a closing "wait until" step, so a replay runs as long as the
    // recording did.
    rec.end(123'456);
    const std::string text = rec.text("fxstrip.elf", kHz);
    const auto s = sc::parse_scenario(text, "rec", {kHz, 1});
    // Three presses and the closing wait; the press after frame 9 is dropped because only three
    // frames latched.
    ASSERT_EQ(s.steps.size(), 4u) << text;
    EXPECT_EQ(s.steps[0].when, (sc::When{W::AtCycle, 30'000}));
    // The frame's time only decides the order: the press is still written relative to frame 2, not
    // as cycle 40,000.
    EXPECT_EQ(s.steps[1].when, (sc::When{W::AfterFrame, 2}));
    EXPECT_EQ(s.steps[2].when, (sc::When{W::AtCycle, 90'000}));
    EXPECT_EQ(s.steps[3].op, sc::Op::WaitUntil);
    EXPECT_EQ(s.steps[3].cycles, 123'456u);
}

}  // namespace
