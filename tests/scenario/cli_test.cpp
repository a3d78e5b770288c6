// ledsim with --scenario, --compare, --record and --link-report: the exit
// status (0 all holds, 1 a failing step or differing frames, 2 bad input) and
// the lines a person reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;

using Result = testsupport::CommandResult;
using testsupport::slurp;

fs::path temp(const std::string& name) {
    return fs::temp_directory_path() / ("h6_scenario_cli_" + std::to_string(getpid()) + "_" + name);
}

Result ledsim(const std::string& args) { return testsupport::run_command(std::string(LEDSIM) + " " + args); }

std::string image(const char* name) { return std::string(FIRMWARE_DIR) + "/" + name + ".elf"; }

std::string scenario_file(const std::string& name, const std::string& text) {
    const fs::path p = temp(name);
    std::ofstream(p) << text;
    return p.string();
}

// Malformed scenarios: exit 2, one line naming the file, line and column.
struct Bad {
    const char* name;
    const char* text;  // nullptr: the file cannot be read
    const char* image;
    const char* where;    // ":LINE:COLUMN: "
    const char* message;  // a part of the line
};

class ScenarioCliBadInput : public testing::TestWithParam<Bad> {};

TEST_P(ScenarioCliBadInput, Status2AndOneLine) {
    const Bad& b = GetParam();
    const std::string file = b.text ? scenario_file(b.name, b.text) : temp("missing.scn").string();
    const Result r = ledsim(image(b.image) + " --scenario " + file);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(file + b.where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    if (b.text) fs::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioCliBadInput,
    testing::Values(
        Bad{"UnknownStep", "wait frame 2\nexpect frames 2\n  blink 3\n", "fxstrip",
            ":3:3: ", "unknown step 'blink'"},
        Bad{"BadTime", "press at 5\n", "fxstrip", ":1:10: ", "bad time '5'"},
        Bad{"BadTimeUnit", "wait frame 2\nwait 3hours\n", "fxstrip", ":2:6: ", "bad time '3hours'"},
        Bad{"LedThatDoesNotExist", "wait frame 2\nexpect led 16 off\n", "fxstrip", ":2:12: ", "no LED 16"},
        Bad{"DriverThatDoesNotExist", "expect led 2.0 off\n", "fxstrip", ":1:12: ", "the chain has 1 driver"},
        Bad{"FifthDriverOfQuadchain", "expect led 5.1 off\n", "quadchain",
            ":1:12: ", "the chain has 4 drivers"},
        Bad{"UnreadableFile", nullptr, "fxstrip", ":1:1: ", "cannot read the scenario"},
        Bad{"NoSteps", "# only a comment\n\n", "fxstrip", ":1:1: ", "the scenario has no steps"}),
    [](const testing::TestParamInfo<Bad>& i) { return std::string(i.param.name); });

// The other options' bad input: exit 2 and one line.
TEST(ScenarioCliBadInput, GoldenLogAndRecordPath) {
    const std::string bad_log = scenario_file("bad.jsonl", "{\"frame\":0}\n");
    struct Case {
        std::string args;
        const char* message;
    };
    const Case cases[] = {
        {"--compare " + temp("none.jsonl").string(), "cannot read frame log"},
        {"--compare " + std::string(SCENARIO_DIR) + "/skip.scn", "unknown extension"},
        {"--compare " + bad_log, ":1: missing 'driver'"},
        {"--record /nonexistent/dir/rec.scn", "cannot write '/nonexistent/dir/rec.scn'"},
        {"--scenario " + std::string(SCENARIO_DIR) + "/skip.scn --until-ms 5", "cannot be combined"},
    };
    for (const Case& c : cases) {
        const Result r = ledsim(image("fxstrip") + " " + c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    fs::remove(bad_log);
}

TEST(ScenarioCli, PassingScenarioExits0WithItsSteps) {
    const Result r = ledsim(image("quadchain") + " --scenario " + SCENARIO_DIR + "/quadchain.scn");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("quadchain.scn: 8 steps passed"), std::string::npos) << r.out;
}

TEST(ScenarioCli, FailingStepExits1AndNamesWhatWasSeen) {
    const std::string f = scenario_file("fail.scn", "wait frame 3 timeout 1s\nexpect led 1.0 0,0,65535\n");
    const Result r = ledsim(image("quadchain") + " --scenario " + f);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(f + ":2: failed: expect led 1.0 0,0,65535: at cycle "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame 3: LED 1.0 shows 65535,0,0, expected 0,0,65535"), std::string::npos) << r.out;
    fs::remove(f);
}

TEST(ScenarioCli, CompareMatchesAndDiffers) {
    const Result ok = ledsim(image("quadchain") + " --compare " + GOLDEN_DIR + "/quadchain.jsonl");
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("all 3 frames match"), std::string::npos) << ok.out;

    // One press after the first frame selects effect 1; effect 3's log differs
    // from its first grayscale frame, frame 3.
    const Result bad =
        ledsim(image("fxstrip") + " --press frame:1 --compare " + GOLDEN_DIR + "/fxstrip-effect-03.jsonl");
    EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
    EXPECT_NE(bad.out.find("480 of 482 frames differ"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("first difference: frame 3 at cycle "), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("driver 1, effect: expected 3, actual 1"), std::string::npos) << bad.out;
}

TEST(ScenarioCli, RecordedPressesReplayTheRun) {
    const fs::path rec = temp("rec.scn");
    const Result first =
        ledsim(image("fxstrip") + " --press frame:1 --press 40ms --until-ms 12000 --record " + rec.string());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string text = slurp(rec);
    EXPECT_NE(text.find("press after frame 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("press at 120000cycles\n"), std::string::npos) << text;
    EXPECT_NE(text.find("wait until 36000"), std::string::npos) << text;
    const Result again = ledsim(image("fxstrip") + " --scenario " + rec.string());
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    // The summary's effect lines are the same in both runs.
    auto effects = [](const std::string& out) {
        std::string lines;
        size_t at = 0;
        while ((at = out.find("effect ", at)) != std::string::npos) {
            const size_t end = out.find('\n', at);
            lines += out.substr(at, end - at) + "\n";
            at = end;
        }
        return lines;
    };
    EXPECT_FALSE(effects(first.out).empty()) << first.out;
    EXPECT_EQ(effects(again.out), effects(first.out)) << first.out << "\n----\n" << again.out;
    fs::remove(rec);
}

TEST(ScenarioCli, LinkReportOfQuadchain) {
    const Result r = ledsim(image("quadchain") + " --link-report --until-ms 1000");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3076 bits per latch expected"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames 1-2: control, 3076 bits (ok)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame 3: grayscale, 3076 bits (ok)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("protocol faults: 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames per second: 3.00"), std::string::npos) << r.out;  // 3 frames in 1 s
    EXPECT_NE(r.out.find("bit step timing (cycles, and ns at 3 MHz):"), std::string::npos) << r.out;
}

// Three chain latches of 3076 bits each: a latch pulse minimum that none of
// them meets lists all three with their frame and the frame's bit count.
TEST(ScenarioCli, LinkTimingViolationListedAndExit1) {
    const Result r = ledsim(image("quadchain") + " --link-timing latch=1000000,setup=1 --until-ms 1000");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("latch >= 1000000 ns: VIOLATED 3 times:"), std::string::npos) << r.out;
    for (const char* which : {", frame 1, bit 3076: ", ", frame 2, bit 3076: ", ", frame 3, bit 3076: "}) {
        EXPECT_NE(r.out.find(which), std::string::npos) << which << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("setup >= 1 ns: holds"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("highest clock at which every given minimum holds: "), std::string::npos) << r.out;
}

TEST(ScenarioCli, LinkTimingMetExit0) {
    // 1 ns at 3 MHz is a third of a cycle: every measurement of a cycle or more holds.
    const Result r =
        ledsim(image("quadchain") + " --link-timing setup=1,hold=1,high=1,low=1,latch=1 --until-ms 1000");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* key : {"setup", "hold", "high", "low", "latch"}) {
        EXPECT_NE(r.out.find(std::string(key) + " >= 1 ns: holds"), std::string::npos) << key << "\n"
                                                                                       << r.out;
    }
    EXPECT_EQ(r.out.find("VIOLATED"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The summary's lines that hold all of `parts` (and none of `absent`).
std::vector<std::string> lines_with(const std::string& text, std::vector<std::string> parts,
                                    const std::string& absent = "\x01") {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        bool all = line.find(absent) == std::string::npos;
        for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) out.push_back(line);
        at = end + 1;
    }
    return out;
}

// The summary of a long run: runs of one effect in a row share a line with
// their count, the stop reads as the option that made it, counts of one are
// singular.
TEST(SummaryCli, RepeatedRunsGroupedAndTheStopAsGiven) {
    // One press after the set-up: effect 1 runs cycle after cycle (9.74 s
    // each, 480 frames, at one cycle per instruction), so 30 s hold three
    // whole runs and a fourth cut off by the stop.
    const Result r = ledsim(image("fxstrip") + " --timing one --press frame:2 --until-ms 30000");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("), stopped at 30000 ms\n"), std::string::npos) << r.out;
    EXPECT_EQ(
        lines_with(r.out, {"   1 breath_fresh_Red \u00d7 3 ", " 1440 frames ", " cycles "}, "cut off").size(),
        1u)
        << r.out;
    EXPECT_EQ(lines_with(r.out, {"   1 breath_fresh_Red ", " frames ", "(cut off)"}, "\u00d7").size(), 1u)
        << r.out;
    EXPECT_EQ(r.out.find("\u00d7 4"), std::string::npos) << "a cut-off run is not counted with whole ones\n"
                                                         << r.out;
}

TEST(SummaryCli, StopReasonsInTheWordsOfTheirOption) {
    struct Case {
        const char* args;
        const char* line;
    };
    const Case cases[] = {
        {"--until-cycle 90000", "), stopped at cycle 90000\n"},
        {"--until-ms 12.5", "), stopped at 12.5 ms\n"},
        {"--press frame:2 --until-frames 3", "), stopped after 3 frames\n"},
        {"--until-frames 1", "), stopped after 1 frame\n"},
        {"", "), stopped at 1000 ms (no stop option: the default)\n"},
    };
    for (const Case& c : cases) {
        const Result r = ledsim(image("fxstrip") + " " + c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.args << "\n" << r.out;
    }
    // One frame of effect 1 before the stop: "1 frame", not "1 frames".
    const Result one = ledsim(image("fxstrip") + " --press frame:2 --until-frames 3");
    EXPECT_EQ(lines_with(one.out, {"   1 breath_fresh_Red ", " 1 frame ", " cycles "}).size(), 1u) << one.out;
}

TEST(SummaryCli, OneStepScenarioIsSingular) {
    const std::string f = scenario_file("one.scn", "wait frame 1 timeout 100ms\n");
    const Result r = ledsim(image("fxstrip") + " --scenario " + f);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" (1 step)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": 1 step passed\n"), std::string::npos) << r.out;
    fs::remove(f);
}

// A recording replays its run exactly, however close its presses came: two
// presses a few cycles apart may be taken in one block, and the replay must
// not find the second one's time already passed. Each row: the gap, the time
// model. The frame logs of the run and of its replay are the same, byte for
// byte, and so are the button interrupts the summaries count.
struct Gap {
    uint64_t cycles;
    const char* timing;
};
void PrintTo(const Gap& g, std::ostream* os) { *os << g.cycles << " cycles under " << g.timing; }

class RecordedGap : public ::testing::TestWithParam<Gap> {};

TEST_P(RecordedGap, ReplaysToTheSameFrames) {
    const Gap& g = GetParam();
    const std::string tag = std::to_string(g.cycles) + g.timing;
    const fs::path rec = temp("gap" + tag + ".scn"), first_log = temp("gap" + tag + "a.jsonl"),
                   replay_log = temp("gap" + tag + "b.jsonl");
    // The first press during the set-up's frames, the second `cycles` later:
    // effect 1 then effect 2 once the selector reads the second.
    const uint64_t at = 25'000;
    const std::string presses =
        " --press " + std::to_string(at) + " --press " + std::to_string(at + g.cycles) + " --press frame:300";
    const Result first =
        ledsim(image("fxstrip") + " --timing " + g.timing + presses + " --until-frames 700 --record " +
               rec.string() + " --frames " + first_log.string());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string text = slurp(rec);
    EXPECT_NE(text.find(std::string("timing ") + g.timing + " flash-wait 0 bus-wait 0\n"), std::string::npos)
        << text;
    const Result again = ledsim(image("fxstrip") + " --timing " + g.timing + " --scenario " + rec.string() +
                                " --frames " + replay_log.string());
    ASSERT_EQ(again.status, 0) << text << again.out << again.err;
    EXPECT_EQ(slurp(replay_log), slurp(first_log)) << text;
    auto interrupts = [](const std::string& out) {
        const size_t at = out.find("button interrupts: ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_FALSE(interrupts(first.out).empty()) << first.out;
    EXPECT_EQ(interrupts(again.out), interrupts(first.out));

    // Under the other model the same cycles are other moments: refused.
    const char* other = std::string(g.timing) == "core" ? "one" : "core";
    const Result refused = ledsim(image("fxstrip") + " --timing " + other + " --scenario " + rec.string());
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_NE(refused.err.find("--timing " + std::string(g.timing)), std::string::npos) << refused.err;
    for (const fs::path& f : {rec, first_log, replay_log}) fs::remove(f);
}

const Gap kGaps[] = {{1, "core"}, {3, "core"}, {10, "core"}, {30, "core"}, {100, "core"},
                     {1, "one"},  {3, "one"},  {10, "one"},  {30, "one"},  {100, "one"}};
INSTANTIATE_TEST_SUITE_P(Gaps, RecordedGap, ::testing::ValuesIn(kGaps), [](const auto& info) {
    return std::string(info.param.timing) + std::to_string(info.param.cycles);
});

// A scenario written without a timing line runs under any model; a timing
// line that is malformed is refused with its line and column.
TEST(ScenarioCli, TimingLineIsChecked) {
    const fs::path bad = temp("badtiming.scn");
    std::ofstream(bad) << "timing fast\nwait 1ms\n";
    const Result r = ledsim(image("fxstrip") + " --scenario " + bad.string());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(":1:8: unknown time model 'fast'"), std::string::npos) << r.err;
    std::ofstream(bad) << "wait 1ms\ntiming core\n";
    const Result late = ledsim(image("fxstrip") + " --scenario " + bad.string());
    EXPECT_EQ(late.status, 2) << late.err;
    EXPECT_NE(late.err.find(":2:1: the timing line comes before the first step"), std::string::npos)
        << late.err;
    std::ofstream(bad) << "timing one flash-wait 2\nwait 1ms\n";
    const Result waits = ledsim(image("fxstrip") + " --timing one --flash-wait 2 --scenario " + bad.string());
    EXPECT_EQ(waits.status, 0) << waits.err;
    fs::remove(bad);
}

}  // namespace
