// ledsim's command line: bad input gets one error line and exit status 2, a
// faulting image exit status 1 after the report, a clean run 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;

using Result = testsupport::CommandResult;
using testsupport::slurp;

// The arguments go in as one string with a space before them, so an empty string runs ledsim with
// no image named, as the NoImage row needs.
Result run(const std::string& args) { return testsupport::run_command(std::string(SIM_LEDSIM) + " " + args); }

std::string fixture(const std::string& name) { return std::string(SIM_FIXTURE_DIR) + "/" + name + ".elf"; }
std::string image(const std::string& name) { return std::string(SIM_FIRMWARE_DIR) + "/" + name + ".elf"; }

// Files the cases write, removed when the test program ends.
struct TempFiles {
    std::vector<fs::path> paths;
    ~TempFiles() {
        // The error_code form of remove reports failure without throwing. An exception leaving
        // this destructor while the program exits would end it abruptly.
        std::error_code ec;
        for (const auto& p : paths) fs::remove(p, ec);
    }
};
TempFiles& temp_files() {
    // Built on the first call, which comes before main: the rows of kBadInputs write their files
    // while that table is being initialised. A plain global would depend on being defined above
    // the table.
    static TempFiles files;
    return files;
}

// A copy of a fixture with bytes patched at file offsets.
std::string patched(const std::string& name, std::vector<std::pair<size_t, uint8_t>> bytes) {
    // The count fixture is the source whatever name says; name just tells the copies apart in the
    // temp folder, and the process id separates test programs running at the same time.
    std::ifstream in(fixture("count"), std::ios::binary);
    std::vector<char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // at() throws for an offset past the end. A fixture that could not be read leaves data empty,
    // so it stops here instead of yielding an unpatched file.
    for (auto [at, v] : bytes) data.at(at) = static_cast<char>(v);
    const fs::path p =
        fs::temp_directory_path() / ("ledsim_cli_" + name + "." + std::to_string(getpid()) + ".elf");
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before ledsim opens the path.
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    temp_files().paths.push_back(p);
    return p.string();
}

std::string text_file() {
    const fs::path p = fs::temp_directory_path() / ("ledsim_cli_text." + std::to_string(getpid()) + ".elf");
    std::ofstream(p) << "this is not an image\n";
    temp_files().paths.push_back(p);
    return p.string();
}

struct BadInput {
    // Becomes the last part of the test's name and of its output folder's name, so it has to be
    // unique and made of letters and digits.
    const char* name;
    std::string args;
    const char* message;  // part of the one error line
};
// GoogleTest finds this overload through the argument's type and shows the row's name in its
// messages. Without it the struct would be printed as raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class LedsimBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(LedsimBadInput, OneErrorLineAndStatus2) {
    const Result r = run(GetParam().args);
    EXPECT_EQ(r.status, 2) << r.err;
    // rfind with start position 0 can match at the very beginning alone, which makes this a
    // "starts with" check.
    EXPECT_EQ(r.err.rfind("ledsim: error: ", 0), 0u) << r.err;
    // One newline in total means the message is ended properly and nothing follows on a second
    // line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// The rows run code: text_file and patched write their files before main, whichever tests are
// selected. Multi-byte fields are little-endian, so byte 63 is the top byte of the address at 60
// to 63, and the Truncated row's F0 FF FF 7F at 32 to 35 puts the section headers at 0x7FFFFFF0,
// far past the file's end.
const BadInput kBadInputs[] = {
    {"NoImage", "", "IMAGE"},
    {"MissingFile", "/nonexistent/x.elf", "no such file"},
    {"Directory", "/tmp", "not a regular file"},
    {"NotElf", text_file(), "not an ELF"},
    {"Elf64", "/bin/sh", "64-bit"},
    // e_machine (offset 18) 3: x86
    {"WrongMachine", patched("machine", {{18, 3}, {19, 0}}), "not 32-bit ARM"},
    // first program header's p_vaddr (offset 52 + 8) moved to 0x60000000
    {"SegmentOutside", patched("segment", {{63, 0x60}}), "outside flash and RAM"},
    {"Truncated", patched("truncated", {{32, 0xF0}, {33, 0xFF}, {34, 0xFF}, {35, 0x7F}}), "beyond the end"},
    {"BadDrivers", fixture("count") + " --drivers 3", "--drivers"},
    {"BadPress", fixture("count") + " --press soon", "bad press 'soon'"},
    {"BadPressFrame", fixture("count") + " --press frame:0", "frames count from 1"},
    {"MissingPressFile", fixture("count") + " --presses /nonexistent/p.txt", "cannot read"},
    {"NegativeTime", fixture("count") + " --until-ms -5", "--until-ms"},
    {"BadClock", fixture("count") + " --clock 0", "--clock"},
    {"TwoStops", fixture("count") + " --until-ms 5 --until-frames 2", "excludes"},
    {"UnknownOption", fixture("count") + " --colour", "--colour"},
    {"EffectsOnceWithoutEffects", image("quadchain") + " --effects-once", "effect routines"},
    {"LinkTimingUnknownKey", fixture("count") + " --link-timing width=5",
     "--link-timing: unknown key 'width'"},
    {"LinkTimingNegative", fixture("count") + " --link-timing setup=-5", "--link-timing: setup: '-5'"},
    {"LinkTimingNotANumber", fixture("count") + " --link-timing hold=fast", "--link-timing: hold: 'fast'"},
    {"LinkTimingNoValue", fixture("count") + " --link-timing low", "--link-timing: low: ''"},
    {"LinkTimingRepeated", fixture("count") + " --link-timing high=5,high=6",
     "--link-timing: high given twice"},
    // Refused after the output files were opened.
    {"ScenarioWithStop", image("fxstrip") + " --scenario " SIM_SCENARIO_DIR "/skip.scn --until-ms 5",
     "--scenario drives the run"},
    {"ScenarioWithServe", image("fxstrip") + " --scenario " SIM_SCENARIO_DIR "/skip.scn --serve 0",
     "cannot be combined with --serve"},
    {"ServeBadPort", fixture("count") + " --serve 127.0.0.1:99999", "99999"},
};

// Every output asked for, in a folder of its own: a refused run leaves that
// folder as it found it, with no file and no temporary of one.
TEST_P(LedsimBadInput, LeavesNoFileInItsOutputFolder) {
    const fs::path dir =
        fs::temp_directory_path() / ("ledsim_cli_out." + std::to_string(getpid()) + "." + GetParam().name);
    // Clears what an interrupted run with the same process id may have left, which would otherwise
    // be counted against this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string d = dir.string();
    // The output options come after the row's own arguments, so the row's mistake stays in place
    // and is still the reason for the refusal.
    const Result r =
        run(GetParam().args + " --gif " + d + "/x.gif --timeline " + d + "/x.png --vcd " + d +
            "/x.vcd --frames " + d + "/x.jsonl --snapshot " + d + "/snap.png --coverage " + d + "/x.info");
    EXPECT_EQ(r.status, 2) << r.err;
    std::vector<std::string> left;
    // Collects names instead of counting, so a failure shows which output was left.
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(left);
    // Reached after failed expectations too, since EXPECT does not return. TempFiles could not do
    // this job: its remove does not delete a folder that has contents.
    fs::remove_all(dir);
}

// Runs both LedsimBadInput tests on each row and uses the row's name in place of an index.
INSTANTIATE_TEST_SUITE_P(Cases, LedsimBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// A fault is a result of the run, so the report is looked for on standard output, unlike the
// refusals above. The cycle limit ends the run even if the fault does not come.
TEST(Ledsim, FaultingImageReportsAndExits1) {
    const Result r = run(fixture("fault_2") + " --until-cycle 10000");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("fault: access to unmapped memory"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("address 0x30000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("last blocks:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stack peak:"), std::string::npos) << r.out;
}

TEST(Ledsim, QuadchainSummary) {
    const Result r = run(image("quadchain") + " --until-ms 1000");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(4 drivers, clock 3 MHz)"), std::string::npos) << r.out;  // from GSdata4
    // The two kinds add up to the total: 2 control and 1 grayscale make 3.
    EXPECT_NE(r.out.find("frames: 3, control 2, grayscale 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fault: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("protocol faults: 0"), std::string::npos) << r.out;
}

TEST(Ledsim, FrameCountThatNeverComesEndsAfterASilence) {
    const Result r = run(image("quadchain") + " --until-frames 10");
    EXPECT_EQ(r.status, 3) << r.err;  // the stop was not reached
    EXPECT_NE(r.out.find("stopped by no frame for 60 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames: 3,"), std::string::npos) << r.out;
}

TEST(Ledsim, PressScriptSelectsEffects) {
    const fs::path script =
        fs::temp_directory_path() / ("ledsim_cli_presses." + std::to_string(getpid()) + ".txt");
    // Besides the three presses, the script exercises the parser: a comment line, an empty line,
    // leading spaces and a comment after an entry.
    std::ofstream(script) << "# after the set-up\nframe:2\n\n  frame:3  # two more during\nframe:4\n";
    // Press after the control frames: effect 1 starts; two presses during its
    // cycle skip effect 2.
    temp_files().paths.push_back(script);
    const Result r = run(image("fxstrip") + " --presses " + script.string() + " --until-frames 500");
    EXPECT_EQ(r.status, 0) << r.err;
    // The space before the number keeps a longer one ending in 1, such as 11, from matching.
    EXPECT_NE(r.out.find(" 1 breath_fresh_Red"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 3 breath_fresh_Blue"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" 2 breath_fresh_Green"), std::string::npos) << r.out;
    // All three presses are counted, although just two of the effects they step through are
    // listed.
    EXPECT_NE(r.out.find("button interrupts: 3"), std::string::npos) << r.out;
}

// Help needs no image, whereas the NoImage row shows that an empty command line is refused with
// status 2.
TEST(Ledsim, HelpExits0) {
    const Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--effects-once"), std::string::npos);
    EXPECT_NE(r.out.find("--press"), std::string::npos);
}

// The browser view's run ends at its stop option, and its summary says so.
TEST(Ledsim, ServedRunSaysItsStop) {
    const Result r = run(image("fxstrip") + " --serve 127.0.0.1:0 --until-ms 200 --speed 50");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("run: 600000 cycles (200.000 ms), stopped at 200 ms\n"), std::string::npos) << r.out;
}

// A config file takes any option as KEY = VALUE, named without the dashes; a
// list gives a repeated option; the command line wins over the file.
TEST(Ledsim, ConfigFileTakesOptions) {
    const fs::path dir = fs::temp_directory_path() / ("ledsim_config." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    std::ofstream(d + "/run.toml") << "IMAGE = \"" << image("fxstrip")
                                   << "\"\nuntil-frames = 3\npress = [\"frame:2\"]\n"
                                   << "frame-log = \"" << d << "/f.jsonl\"\n";
    const Result r = run("--config " + d + "/run.toml");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stopped after 3 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("button interrupts: 1"), std::string::npos) << r.out;  // the press from the list
    EXPECT_TRUE(fs::exists(d + "/f.jsonl"));
    const Result wins = run("--config " + d + "/run.toml --until-frames 5");
    EXPECT_NE(wins.out.find("stopped after 5 frames"), std::string::npos) << wins.out;
    std::ofstream(d + "/bad.toml") << "until-frame = 3\n";
    const Result bad = run(image("fxstrip") + " --config " + d + "/bad.toml");
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_NE(bad.err.find("--config: 'until-frame' names no option (did you mean until-frames?)"),
              std::string::npos)
        << bad.err;
    fs::remove_all(dir);
}

// The frame log's name as the other outputs are named; a .json log is
// warned about (it holds JSON Lines); a tracefile must be .info or .lcov, as
// every other output must have its extension.
TEST(Ledsim, OutputNamesAndExtensions) {
    const fs::path dir = fs::temp_directory_path() / ("ledsim_names." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    const Result alias = run(image("quadchain") + " --until-frames 3 --frames " + d + "/b.jsonl");
    EXPECT_EQ(alias.status, 0) << alias.err;
    EXPECT_TRUE(fs::exists(d + "/b.jsonl"));
    const Result both = run(image("quadchain") + " --frame-log " + d + "/a.jsonl --frames " + d + "/c.jsonl");
    EXPECT_EQ(both.status, 2) << both.err;  // one option under two names: given twice
    EXPECT_NE(both.err.find("--frame-log"), std::string::npos) << both.err;
    const Result json = run(image("quadchain") + " --until-frames 3 --frame-log " + d + "/c.json");
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.err.find("ledsim: warning: --frame-log " + d + "/c.json: a frame log is JSON Lines"),
              std::string::npos)
        << json.err;
    const Result cov = run(image("quadchain") + " --until-ms 1 --coverage " + d + "/x.txt");
    EXPECT_EQ(cov.status, 2);
    EXPECT_NE(cov.err.find("--coverage '" + d + "/x.txt': unknown extension '.txt' (use .info or .lcov)"),
              std::string::npos)
        << cov.err;
    EXPECT_FALSE(fs::exists(d + "/x.txt"));
    fs::remove_all(dir);
}

// ---------------------------------------------------------------- exit statuses

// One status per way a run ends, the same in every tool: 0 clean, 1 a fault
// or a failed check, 2 bad input, 3 a stop that was not reached.
struct Ending {
    const char* name;
    std::string args;
    int status;
};
void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }
class ExitStatus : public ::testing::TestWithParam<Ending> {};

TEST_P(ExitStatus, SaysHowTheRunEnded) {
    const Result r = run(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
}

std::string failing_scenario() {
    const fs::path p = fs::temp_directory_path() / ("ledsim_cli_fails." + std::to_string(getpid()) + ".scn");
    std::ofstream(p) << "wait 5ms\nexpect frames 99\n";  // fxstrip sends 2 control frames by then
    temp_files().paths.push_back(p);
    return p.string();
}

const Ending kEndings[] = {
    {"CleanRun", image("quadchain") + " --until-ms 50", 0},
    {"FramesReached", image("quadchain") + " --until-frames 3", 0},
    {"CoreFaulted", fixture("fault_2") + " --until-cycle 10000", 1},
    {"CompareDiffers",
     image("fxstrip") + " --press frame:1 --compare " SIM_GOLDEN_DIR "/fxstrip-effect-03.jsonl", 1},
    {"ScenarioStepFails", image("fxstrip") + " --scenario " + failing_scenario(), 1},
    {"BadInput", image("quadchain") + " --until-ms soon", 2},
    {"UnknownOption", image("quadchain") + " --untilms 5", 2},
    {"FramesNeverCome", image("quadchain") + " --until-frames 4", 3},
};
INSTANTIATE_TEST_SUITE_P(Cases, ExitStatus, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ledsim, UnknownOptionNamesTheNearestOne) {
    const Result r = run(image("quadchain") + " --untilms 10");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown option --untilms (did you mean --until-ms?)"), std::string::npos) << r.err;
    const Result far = run(image("quadchain") + " --zzzzzzzzzz");
    EXPECT_EQ(far.err.find("did you mean"), std::string::npos) << far.err;
}

TEST(Ledsim, HelpListsTheStopOptionsFirstWithoutTypeNames) {
    const Result r = run("--help");
    ASSERT_EQ(r.status, 0);
    const size_t stops = r.out.find("Stop options"), outputs = r.out.find("Outputs:");
    ASSERT_NE(stops, std::string::npos) << r.out;
    EXPECT_LT(stops, outputs) << r.out;
    EXPECT_LT(stops, r.out.find("--press")) << r.out;
    for (const char* noise : {"FLOAT", "INT", "UINT", "TEXT", ":NONNEGATIVE", "[0 - 65535]"})
        EXPECT_EQ(r.out.find(noise), std::string::npos) << noise << "\n" << r.out;
    for (const char* status :
         {"0 a clean run", "1 the emulated core faulted", "2 bad input", "3 the stop was not reached"})
        EXPECT_NE(r.out.find(status), std::string::npos) << status;
}

// The ports' output registers power up as the seed says: all high, the link
// lines start high, and the trace says so at time 0. The frames are those of
// an all-low power-up (quadchain drives its lines low before the first
// frame), and a decode of the trace gives the same frame log with no fault.
TEST(Ledsim, PowerUpSeedStartsTheLinesAndTheTrace) {
    const fs::path dir = fs::temp_directory_path() / ("ledsim_powerup." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    const Result high = run(image("quadchain") + " --power-up 0xffffffffffffffff --until-frames 3 --vcd " +
                            d + "/high.vcd --frame-log " + d + "/high.jsonl");
    ASSERT_EQ(high.status, 0) << high.err;
    const Result low = run(image("quadchain") + " --until-frames 3 --frame-log " + d + "/low.jsonl");
    ASSERT_EQ(low.status, 0) << low.err;
    const std::string trace = slurp(d + "/high.vcd");
    const size_t dump = trace.find("$dumpvars\n");
    ASSERT_NE(dump, std::string::npos);
    EXPECT_EQ(trace.substr(dump + 10, 9), "1D\n1C\n1L\n") << trace.substr(dump, 40);
    const Result decoded = run("--decode " + d + "/high.vcd --frame-log " + d + "/decoded.jsonl");
    EXPECT_EQ(decoded.status, 0) << decoded.out << decoded.err;
    EXPECT_NE(decoded.out.find("protocol faults: 0"), std::string::npos) << decoded.out;
    auto values = [](const std::string& log) {  // the frames without their times
        std::string out;
        for (size_t at = log.find("\"kind\""); at != std::string::npos; at = log.find("\"kind\"", at + 1))
            out += log.substr(at, log.find('\n', at) - at) + "\n";
        return out;
    };
    EXPECT_EQ(values(slurp(d + "/high.jsonl")), values(slurp(d + "/low.jsonl")));
    EXPECT_FALSE(values(slurp(d + "/high.jsonl")).empty());
    fs::remove_all(dir);
}

// ---------------------------------------------------------------- the option table

// Each mode refuses every option it does not use, with one line naming the
// option and the mode, exit 2, before anything runs. The pairs are the
// modes' own: a run of an image reads no capture; the browser view runs in
// real time with the page's button (no scenario, no --effects-once, no
// terminal view); a decode has no image (no presses, stops, time model,
// scenario, recording, debugger or coverage); a calibration runs the image
// under the wait states it fits and writes nothing but its report.
struct Refused {
    const char* mode;    // the mode's own arguments ("{img}": an image)
    const char* option;  // the option with a value it would take
    const char* names;   // the word that names the mode in the line ("" for a run)
};
void PrintTo(const Refused& c, std::ostream* os) { *os << c.mode << " + " << c.option; }

const char* const kRun = "{img}";
const char* const kServe = "{img} --serve 0";
const char* const kDecode = "--decode /nonexistent/capture.vcd";
const char* const kCalibrate = "{img} --calibrate /nonexistent/capture.vcd";

const Refused kRefused[] = {
    {kRun, "--map data=D0", "--decode"},
    {kRun, "--calibrate-max-wait 2", "--calibrate"},
    {kRun, "--calibrate-drift 5", "--calibrate"},
    {kRun, "--watch", "--serve"},
    {kServe, "--effects-once", "--serve"},
    {kServe, "--live", "--serve"},
    {kServe, "--scenario s.scn", "--serve"},
    {kServe, "--map data=D0", "--serve"},
    {kServe, "--calibrate-max-wait 2", "--serve"},
    {kServe, "--calibrate-drift 5", "--serve"},
    {kDecode, "/tmp/image.elf", "--decode"},
    {kDecode, "--press 10ms", "--decode"},
    {kDecode, "--presses p.txt", "--decode"},
    {kDecode, "--until-cycle 5", "--decode"},
    {kDecode, "--until-ms 5", "--decode"},
    {kDecode, "--until-frames 2", "--decode"},
    {kDecode, "--effects-once", "--decode"},
    {kDecode, "--timing one", "--decode"},
    {kDecode, "--flash-wait 3", "--decode"},
    {kDecode, "--bus-wait 1", "--decode"},
    {kDecode, "--power-up 7", "--decode"},
    {kDecode, "--scenario s.scn", "--decode"},
    {kDecode, "--record r.scn", "--decode"},
    {kDecode, "--gdb 0", "--decode"},
    {kDecode, "--coverage c.info", "--decode"},
    {kDecode, "--calibrate-max-wait 2", "--decode"},
    {kDecode, "--calibrate-drift 5", "--decode"},
    {kDecode, "--calibrate c.vcd", "--decode"},
    {kDecode, "--watch", "--decode"},
    {kDecode, "--junit j.xml", "--decode"},
    {kCalibrate, "--until-cycle 5", "--calibrate"},
    {kCalibrate, "--until-ms 5", "--calibrate"},
    {kCalibrate, "--until-frames 2", "--calibrate"},
    {kCalibrate, "--effects-once", "--calibrate"},
    {kCalibrate, "--timing one", "--calibrate"},
    {kCalibrate, "--flash-wait 3", "--calibrate"},
    {kCalibrate, "--bus-wait 1", "--calibrate"},
    {kCalibrate, "--gif x.gif", "--calibrate"},
    {kCalibrate, "--timeline x.png", "--calibrate"},
    {kCalibrate, "--timeline-slice 5", "--calibrate"},
    {kCalibrate, "--vcd x.vcd", "--calibrate"},
    {kCalibrate, "--vcd-markers", "--calibrate"},
    {kCalibrate, "--vcd-frames 3", "--calibrate"},
    {kCalibrate, "--frames x.jsonl", "--calibrate"},
    {kCalibrate, "--snapshot x.png", "--calibrate"},
    {kCalibrate, "--live", "--calibrate"},
    {kCalibrate, "--speed 2", "--calibrate"},
    {kCalibrate, "--driver-scaling", "--calibrate"},
    {kCalibrate, "--scenario s.scn", "--calibrate"},
    {kCalibrate, "--record r.scn", "--calibrate"},
    {kCalibrate, "--compare g.jsonl", "--calibrate"},
    {kCalibrate, "--link-report", "--calibrate"},
    {kCalibrate, "--link-timing setup=5", "--calibrate"},
    {kCalibrate, "--gdb 0", "--calibrate"},
    {kCalibrate, "--coverage c.info", "--calibrate"},
    {kCalibrate, "--serve 0", "--calibrate"},
    {kCalibrate, "--watch", "--calibrate"},
    {kCalibrate, "--summary-json s.json", "--calibrate"},
    {kServe, "--junit j.xml", "--serve"},
};

class OptionTable : public ::testing::TestWithParam<Refused> {};

TEST_P(OptionTable, AnOptionTheModeDoesNotUseIsRefused) {
    const Refused& c = GetParam();
    std::string mode = c.mode;
    if (const size_t at = mode.find("{img}"); at != std::string::npos) mode.replace(at, 5, image("fxstrip"));
    const Result r = run(mode + " " + c.option);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const std::string option = std::string(c.option).substr(0, std::string(c.option).find(' '));
    const std::string named =
        option[0] == '-' ? option : "--decode reads a capture instead of running an image";
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Pairs, OptionTable, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// What each mode does use is accepted: the same options the table refuses
// elsewhere run here (their own effect is tested where it is built).
TEST(OptionTable, WhatAModeUsesIsAccepted) {
    const std::string img = image("fxstrip");
    const fs::path dir = fs::temp_directory_path() / ("ledsim_table." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    const Result r = run(img + " --until-ms 5 --timing one --flash-wait 3 --bus-wait 1 --frames " + d +
                         "/f.jsonl --vcd " + d + "/l.vcd --record " + d + "/r.scn --link-report");
    EXPECT_EQ(r.status, 0) << r.err;
    const Result decode =
        run("--decode " + d + "/l.vcd --frames " + d + "/g.jsonl --link-report --drivers 1");
    EXPECT_EQ(decode.status, 0) << decode.out << decode.err;  // the emulator's own trace is clean
    EXPECT_EQ(decode.err.find("cannot be combined"), std::string::npos) << decode.err;
    fs::remove_all(dir);
}

}  // namespace
