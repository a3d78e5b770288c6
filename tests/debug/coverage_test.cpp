// Coverage as lcov's own tools read it: exact counts on a small image with
// known loops, the 13-effect run's function entries, genhtml accepting the
// tracefile, and lcov -a merging two runs.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

using debug_test::Child;
namespace fs = std::filesystem;

std::string firmware(const std::string& name) { return std::string(SIM_FIRMWARE_DIR) + "/" + name + ".elf"; }

// One source file's records of a tracefile.
struct Record {
    std::map<int, uint64_t> lines;                     // DA
    std::map<std::string, uint64_t> functions;         // FNDA
    std::map<int, std::vector<std::string>> branches;  // BRDA counts by line, in order
};

// Walks the text line by line as KEY:rest, so "DA:12,5" adds 5 to lines[12]. Records are keyed by
// bare file name, which lets the tests ignore directories; two sources with the same file name in
// different directories would share one Record.
std::map<std::string, Record> parse(const std::string& text) {
    std::map<std::string, Record> files;
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        // A line without a colon, such as end_of_record, becomes a key that matches nothing. The
        // npos test on the rest is needed because npos + 1 wraps to 0 and substr would then return
        // the whole line.
        const size_t colon = line.find(':');
        const std::string key = line.substr(0, colon),
                          rest = colon == std::string::npos ? "" : line.substr(colon + 1);
        // Sets the file that the following DA, FNDA and BRDA lines belong to, until the next SF.
        if (key == "SF") current = fs::path(rest).filename().string();
        // A merged tracefile holds one record per test name: counts add up.
        if (key == "DA")
            files[current].lines[std::stoi(rest)] += std::stoull(rest.substr(rest.find(',') + 1));
        // FNDA puts the count before the name, the reverse of DA. Splitting at the first comma
        // keeps commas inside a function name intact.
        if (key == "FNDA") {
            const size_t comma = rest.find(',');
            files[current].functions[rest.substr(comma + 1)] += std::stoull(rest.substr(0, comma));
        }
        // The taken count is the last field and stays a string, since lcov writes "-" for a branch
        // that was never evaluated. Counts are appended rather than added, so several records for
        // one file would lengthen the list.
        if (key == "BRDA")
            files[current].branches[std::stoi(rest)].push_back(rest.substr(rest.rfind(',') + 1));
    }
    return files;
}

// Line number of the first line of `file` that contains `text`.
int line_of(const std::string& file, const std::string& text) {
    // A file that cannot be opened yields no lines and gives the same 0 as text that is not found;
    // real line numbers start at 1.
    std::ifstream in(file);
    std::string l;
    for (int n = 1; std::getline(in, l); ++n) {
        if (l.find(text) != std::string::npos) return n;
    }
    return 0;
}

struct Traced {
    int status = -1;
    std::string out, err, info;
};

// Runs the simulator to its end with a tracefile in the temporary directory and returns everything
// it produced. The tag names both the tracefile and the Child's directory, so runs alive at the
// same time in one process need different tags.
Traced ledsim(const std::vector<std::string>& args, const std::string& tag) {
    const fs::path info =
        fs::temp_directory_path() / ("coverage-" + tag + "-" + std::to_string(getpid()) + ".info");
    std::vector<std::string> argv = {SIM_LEDSIM};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--coverage", info.string()});
    Child c(argv, tag);
    Traced r;
    // The wait comes before any reading: output and tracefile are complete only once the process
    // has exited. A run killed at the 300 second deadline leaves status at -1.
    r.status = c.wait(300);
    r.out = c.out();
    r.err = c.err();
    r.info = debug_test::slurp(info);
    // Removing a file that does not exist is not an error, so a run that failed before writing one
    // still returns, with info empty.
    fs::remove(info);
    return r;
}

TEST(Coverage, ExactCountsOfLoopsAndBranches) {
    const Traced r =
        ledsim({std::string(SIM_DEBUG_FIXTURE_DIR) + "/branches.elf", "--until-ms", "1"}, "fixture");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = parse(r.info);
    ASSERT_TRUE(files.count("branches.S")) << r.info;
    const Record& f = files.at("branches.S");
    const std::string src = std::string(SIM_SOURCE_DIR) + "/tests/debug/fixtures/branches.S";
    // Lines are looked up by their text so that edits to the fixture do not shift the
    // expectations. Each text must first occur at the intended instruction; if one is missing,
    // line_of gives 0 and the at() calls below throw.
    const int once = line_of(src, "movs r3, #5");
    const int loop = line_of(src, "subs r3, #1"), back = line_of(src, "bne 1b");
    const int test = line_of(src, "cbz r3, 2f"), never = line_of(src, "nop"), idle = line_of(src, "b 2b");
    // r3 starts at 5, so the subs and bne run 5 times: the bne is taken 4 times and falls through
    // once. r3 is then 0, so the cbz is taken on its single run and the nop behind it is skipped.
    EXPECT_EQ(f.lines.at(once), 1u);
    EXPECT_EQ(f.lines.at(loop), 5u);
    EXPECT_EQ(f.lines.at(back), 5u);
    EXPECT_EQ(f.lines.at(test), 1u);
    EXPECT_EQ(f.lines.at(never), 0u);
    // The closing loop spins until the 1 ms limit, so only a lower bound is checked.
    EXPECT_GE(f.lines.at(idle), 1u);
    // Taken, then not taken.
    EXPECT_EQ(f.branches.at(back), (std::vector<std::string>{"4", "1"}));
    EXPECT_EQ(f.branches.at(test), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(f.branches.count(never), 0u);
    EXPECT_NE(r.out.find("coverage: "), std::string::npos) << r.out;
}

class EffectsRun : public ::testing::Test {
protected:
    // Both runs are made once for the whole suite and shared by its tests, which must only read
    // them.
    static void SetUpTestSuite() {
        fx_ = new Traced(ledsim({firmware("fxstrip"), "--effects-once"}, "fxstrip"));
        quad_ = new Traced(ledsim({firmware("quadchain"), "--until-ms", "100"}, "quadchain"));
    }
    static void TearDownTestSuite() {
        delete fx_;
        delete quad_;
    }
    static Traced* fx_;
    static Traced* quad_;
};
Traced* EffectsRun::fx_ = nullptr;
Traced* EffectsRun::quad_ = nullptr;

TEST_F(EffectsRun, FunctionEntriesAsTheRulesCountThem) {
    ASSERT_EQ(fx_->status, 0) << fx_->err;
    const auto files = parse(fx_->info);
    std::map<std::string, uint64_t> fn;
    // insert keeps the entry already present, so a function name found in several files reads the
    // count of the first file in name order.
    for (const auto& [name, rec] : files) fn.insert(rec.functions.begin(), rec.functions.end());
    // 13 effect runs of known lengths: 4480 grayscale frames; two control
    // frames; 14 presses, each one interrupt; no fault.
    EXPECT_EQ(fn.at("SendGSData"), 4480u);
    EXPECT_EQ(fn.at("SendControlData"), 2u);
    EXPECT_EQ(fn.at("PORT1_IRQHandler"), 14u);
    EXPECT_EQ(fn.at("Default_Handler"), 0u);
    EXPECT_EQ(fn.at("main"), 1u);
    EXPECT_EQ(fn.at("SystemInit"), 1u);
    for (const char* effect :
         {"breath_fresh_Red", "breath_fresh_Green", "breath_fresh_Blue", "breath_fresh_Yellow",
          "breath_fresh_Pink", "breath_fresh_Teal", "breath_fresh_White", "ChasingEffect_Red",
          "ChasingEffect_Green", "ChasingEffect_Blue", "ChasingEffectFade_Red", "ChasingEffect_Custom",
          "breath_fresh_BreathingWithCorlorChanging"}) {
        EXPECT_EQ(fn.at(effect), 1u) << effect;
    }
    // Default_Handler's line never ran; every line of SendGSData's file did.
    for (const auto& [line, count] : files.at("Varnel.cpp").lines)
        EXPECT_GT(count, 0u) << "Varnel.cpp:" << line;
}

TEST_F(EffectsRun, GenhtmlRendersIt) {
    if (!fs::exists(GENHTML)) GTEST_SKIP() << "genhtml not installed";
    const fs::path dir = fs::temp_directory_path() / ("coverage-html-" + std::to_string(getpid()));
    const fs::path info = dir / "fxstrip.info";
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before genhtml starts.
    std::ofstream(info) << fx_->info;
    Child g({GENHTML, "--branch-coverage", "--demangle-cpp", "-o", (dir / "html").string(), info.string()},
            "genhtml");
    EXPECT_EQ(g.wait(120), 0) << g.out() << g.err();
    EXPECT_TRUE(fs::exists(dir / "html" / "index.html"));
    EXPECT_NE(g.out().find("Overall coverage rate:"), std::string::npos) << g.out();
    // genhtml can warn and still exit with 0, so its error output is checked separately.
    EXPECT_EQ(g.err().find("WARNING"), std::string::npos) << g.err();
    fs::remove_all(dir);
}

TEST_F(EffectsRun, LcovMergesTwoRuns) {
    if (!fs::exists(LCOV)) GTEST_SKIP() << "lcov not installed";
    ASSERT_EQ(quad_->status, 0) << quad_->err;
    const fs::path dir = fs::temp_directory_path() / ("coverage-merge-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "fx.info") << fx_->info;
    std::ofstream(dir / "quad.info") << quad_->info;
    Child m({LCOV, "--rc", "lcov_branch_coverage=1", "-a", (dir / "fx.info").string(), "-a",
             (dir / "quad.info").string(), "-o", (dir / "all.info").string()},
            "lcov");
    ASSERT_EQ(m.wait(120), 0) << m.out() << m.err();
    const auto merged = parse(debug_test::slurp(dir / "all.info"));
    // The board's files are in both images: their counts add up (one record
    // per test name, the image's).
    EXPECT_NE(debug_test::slurp(dir / "all.info").find("TN:quadchain"), std::string::npos);
    // Each run enters SystemInit once, so 1 + 1 = 2, whether lcov summed the counts or parse added
    // up separate records.
    EXPECT_EQ(merged.at("system.cpp").functions.at("SystemInit"), 2u);
    EXPECT_EQ(merged.at("startup.cpp").functions.at("Reset_Handler"), 2u);
    // Each image's own files come from its run alone.
    EXPECT_EQ(merged.at("LED.cpp").functions.at("breath_fresh_Red"), 1u);
    EXPECT_TRUE(merged.count("main.cpp"));
    fs::remove_all(dir);
}

TEST(Coverage, ImageWithoutLineTableIsOneErrorLine) {
    // The fault fixtures are assembled without -g.
    Child c({SIM_LEDSIM, std::string(SIM_FIXTURE_DIR) + "/fault_0.elf", "--coverage", "/dev/null"},
            "nodwarf");
    EXPECT_EQ(c.wait(), 2);
    EXPECT_NE(c.err().find("ledsim: error: "), std::string::npos) << c.err();
    EXPECT_NE(c.err().find("(build with -g)"), std::string::npos) << c.err();
}

}  // namespace

namespace {

// A scenario run takes --coverage too; its function entries agree with the
// frames the driver model decoded on the link.
TEST(Coverage, ScenarioRunCountsWhatTheLinkCarried) {
    const Traced r = ledsim(
        {firmware("fxstrip"), "--scenario", std::string(SIM_SOURCE_DIR) + "/scenarios/skip.scn"}, "scenario");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto m = debug_test::search(r.out, R"(frames: \d+, control \d+, grayscale \d+)");
    ASSERT_TRUE(m) << r.out;
    // Cutting out the matched line first keeps the searches below from hitting "control " or
    // "grayscale " elsewhere in the output.
    const std::string line = r.out.substr(m->first, m->second - m->first);
    // The 8 and the 10 below are the lengths of the labels, and stoull stops at the first
    // non-digit: "frames: 5, control 2, grayscale 3" gives 2 and 3.
    const uint64_t control = std::stoull(line.substr(line.find("control ") + 8));
    const uint64_t grayscale = std::stoull(line.substr(line.find("grayscale ") + 10));
    const auto files = parse(r.info);
    EXPECT_EQ(files.at("Varnel.cpp").functions.at("SendGSData"), grayscale);
    EXPECT_EQ(files.at("Varnel.cpp").functions.at("SendControlData"), control);
}

}  // namespace

namespace {

TEST(Coverage, UnwritableTracefileIsOneErrorLine) {
    struct Case {
        const char* path;
        bool runs;  // the run happens (the failure shows when the file is written)
    };
    // The first path fails before the run because its directory does not exist. /dev/full can be
    // opened but every write to it fails for lack of space, so that error appears only after the
    // run.
    for (const Case c : {Case{"/nonexistent-dir/x.info", false}, Case{"/dev/full", true}}) {
        Child l({SIM_LEDSIM, firmware("fxstrip"), "--until-ms", "1", "--coverage", c.path}, "unwritable");
        EXPECT_EQ(l.wait(), 2) << c.path;
        // Comparing the whole of standard error, not searching it, is what proves that there is
        // exactly one line.
        EXPECT_EQ(l.err(),
                  std::string("ledsim: error: ") + c.path + ": cannot write the coverage tracefile\n");
        EXPECT_EQ(l.out().find("run: ") != std::string::npos, c.runs) << c.path << "\n" << l.out();
    }
}

}  // namespace
