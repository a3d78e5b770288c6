// Scenario runs, recording and the link report on the real images. (The
// example scenarios and the golden comparisons run as ledsim commands in
// CTest: scenario_example_* and golden_*.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/effects/effects.h"
#include "sim/checks/link_report.h"
#include "sim/checks/scenario.h"

namespace sc = sim::checks;

namespace {

constexpr double kHz = 3e6;

std::string image_path(const std::string& name) { return std::string(FIRMWARE_DIR) + "/" + name + ".elf"; }

struct Board {
    explicit Board(const std::string& image, int drivers)
        : img(sim::core::Image::load_file(image_path(image))),
          emu(img, sim::core::Options{.drivers = drivers, .keep_latches = 16}) {}
    sim::core::Image img;
    sim::core::Emulator emu;
    sim::effects::Tracker effects{emu};
};

// A failing expectation names the step and what was seen; exit 1.
TEST(ScenarioFailure, ReportsTheFirstFailingStepWithWhatWasSeen) {
    struct Case {
        const char* text;
        size_t passed;     // steps before the failing one
        const char* seen;  // part of the failure line
    };
    const Case cases[] = {
        {"press after frame 1\nwait frame 3\nexpect led 0 1,2,3\nexpect frames 99", 2,
         "frame 3: LED 1.0 shows 0,0,0, expected 1,2,3"},
        {"wait frame 2 timeout 100ms\nexpect frames 3", 1, "2 frames sent, expected 3"},
        {"wait frame 2 timeout 100ms\nwait effect 1 timeout 50ms", 1, "timed out at cycle "},
        {"press after frame 1\nwait frame 3\nexpect frame all 1,1,1", 2,
         "driver 1 shows channel 0 (red of LED 0) = 0, expected 1; 48 of 48 channels differ"},
        {"wait frame 2\nexpect key_flag 5 timeout 1ms", 1, "key_flag is 0"},
        {"wait frame 2\nexpect led 0 off", 1, "frame 2: driver 1 has taken no grayscale frame yet"},
        {"wait 10ms\npress at 1ms", 1, "the time 3000 cycles has passed"},
    };
    for (const Case& c : cases) {
        Board run("fxstrip", 1);
        const auto s = sc::parse_scenario(c.text, "f.scn", {kHz, 1});
        const auto r = sc::run_scenario(s, run.emu, run.effects, kHz, nullptr);
        EXPECT_EQ(r.exit_code, 1) << c.text;
        EXPECT_NE(r.failure.find(c.seen), std::string::npos) << r.failure;
        EXPECT_EQ(r.failure.rfind("f.scn:" + std::to_string(c.passed + 1) + ": failed: ", 0), 0u)
            << r.failure;
        EXPECT_EQ(r.steps_passed, c.passed) << c.text;
    }
}

// --record writes presses that replay the same run: the same frames latch at
// the same cycles.
TEST(ScenarioRecord, ReplayGivesTheSameFrames) {
    auto frames_of = [](sim::core::Emulator& emu) {
        std::vector<std::pair<uint64_t, std::array<uint16_t, 48>>> out;
        for (const auto& l : emu.board().link.latches()) out.emplace_back(l.time, l.drivers[0].gs);
        return out;
    };
    sc::Recorder rec;
    Board first("fxstrip", 1);
    first.emu.add_sink(rec);
    rec.press_after_frame(1);
    first.emu.press_after_latch(1);
    first.emu.run_until_latches(20);
    rec.press_at(first.emu.cycles());
    first.emu.press_now();
    first.emu.run_until_cycle(first.emu.cycles() + 60'000'000);  // into the next effect
    rec.end(first.emu.cycles());
    ASSERT_GE(first.effects.runs().size(), 2u);

    const auto replay = sc::parse_scenario(rec.text("fxstrip.elf", kHz), "rec", {kHz, 1});
    Board second("fxstrip", 1);
    ASSERT_EQ(sc::run_scenario(replay, second.emu, second.effects, kHz, nullptr).exit_code, 0);
    EXPECT_EQ(second.emu.cycles(), first.emu.cycles());
    EXPECT_EQ(second.emu.latches(), first.emu.latches());
    EXPECT_EQ(second.effects.runs().size(), first.effects.runs().size());
    EXPECT_EQ(second.effects.runs().back().effect, 2);
    // keep_latches(16): the newest 16 latches are kept; they must agree.
    EXPECT_EQ(frames_of(second.emu), frames_of(first.emu));
}

// ---------------------------------------------------------------- link report

TEST(LinkReportOnImages, QuadchainChainLengthAndSilence) {
    sim::checks::LinkReport rep;
    Board run("quadchain", 4);
    run.emu.add_sink(rep);
    rep.begin({"quadchain", 4, kHz});
    run.emu.run_until_cycle(3'000'000);
    rep.end(run.emu.cycles());
    EXPECT_EQ(rep.latches(), 3u);
    EXPECT_EQ(rep.bad_latches(), 0u);
    ASSERT_EQ(rep.groups().size(), 2u);
    EXPECT_EQ(rep.groups()[0].kind, "control");
    EXPECT_EQ(rep.groups()[0].bits, 3076u);
    EXPECT_EQ(rep.groups()[1].kind, "grayscale");
    EXPECT_TRUE(rep.faults().empty());
}

TEST(LinkReportOnImages, ChasePausesAreMeasured) {
    sim::checks::LinkReport rep(100'000);
    Board run("fxstrip", 1);
    run.emu.add_sink(rep);
    rep.begin({"fxstrip", 1, kHz});
    // Eight presses during set-up: the red chase, 1,000,000 cycles after each frame.
    const auto s = sc::parse_scenario("bounce 8 spacing 500cycles after frame 1\nwait frame 18 timeout 30s\n",
                                      "r", {kHz, 1});
    ASSERT_EQ(sc::run_scenario(s, run.emu, run.effects, kHz, nullptr).exit_code, 0);
    rep.end(run.emu.cycles());
    EXPECT_EQ(rep.bad_latches(), 0u);
    // Pauses after frames 2..16 (the 16th frame's pause ends with the lap).
    ASSERT_EQ(rep.pauses().size(), 15u);
    for (const auto& p : rep.pauses()) {
        // The pause plus the 16 LED_Set calls before the next frame: a little
        // more than 1,000,000 cycles, never less.
        EXPECT_GE(p.cycles, 1'000'000u);
        EXPECT_LT(p.cycles, 1'000'000u + 20'000u) << "after frame " << p.after_frame;
        EXPECT_EQ(p.effect, 8);
    }
}

}  // namespace
