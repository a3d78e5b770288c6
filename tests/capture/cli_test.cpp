// ledsim --decode's command line: every malformed capture or option is one
// error line naming the file and line, exit status 2, no crash; a clean
// capture exits 0, one with protocol faults or a comparison difference 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/capture/wave.h"
#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;

using Result = testsupport::CommandResult;
using testsupport::slurp;

// The process id in the name keeps test processes that run at the same time off each other's
// files. Within one process a name is shared by whoever uses it, so a test removes its files
// before the next one writes them.
fs::path temp_path(const std::string& name) {
    return fs::temp_directory_path() / ("capture_cli." + std::to_string(getpid()) + "." + name);
}

// The arguments are appended as one string with no quoting added, so a caller must pass paths and
// options that need none. LEDSIM is a string macro holding the program to run.
Result run(const std::string& args) { return testsupport::run_command(std::string(LEDSIM) + " " + args); }

// A clean one-frame capture of the link (ids d, c, l in scope "link").
std::string clean_capture() {
    // The tests below lean on the sample values: channel 0 is 7 and channel 1 is 1368. Changing
    // them means changing the expected texts of the comparison and of the CSV log.
    wave::Wave w;
    w.frame(wave::grayscale(wave::sample_values()));
    return wave::vcd(w.events(), wave::Style{});
}

const std::string kHeader =
    "$timescale 1 ns $end\n$scope module link $end\n$var wire 1 d data $end\n$var wire 1 c sclk $end\n"
    "$var wire 1 l latch $end\n$upscope $end\n$enddefinitions $end\n";

// One malformed capture and the error it must give.
struct BadInput {
    // Serves as the test's name and as part of the file's name, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    // A std::string and not a C string, because some captures hold NUL bytes; those are built with
    // an explicit length.
    std::string capture;  // written to a file that the command names as {}
    const char* args;     // after "--decode {}"
    int line;             // the line the message names (0: none)
    // Text that must occur somewhere in the message; the file and line before it are checked
    // separately.
    const char* says;
};

const BadInput kBadInputs[] = {
    {"NotAVcd", "time,data,sclk,latch\n0,0,0,0\n", "", 1, "not a value change dump"},
    {"EmptyFile", "", "", 1, "empty file"},
    {"TruncatedHeader", kHeader.substr(0, kHeader.find("$upscope")), "", 5, "truncated"},
    {"TruncatedInsideDumpvars", kHeader + "#0\n$dumpvars\n0d\n0c\n", "", 9, "truncated"},
    {"TruncatedVectorChange", kHeader + "#0\n0d\n0c\n0l\n#10\nb1", "", 13, "truncated"},
    {"TimescaleWithoutEnd",
     "$timescale 1 ns\n$scope module link $end\n" + kHeader.substr(kHeader.find("$var")), "", 1,
     "$timescale without $end"},
    {"VarWithoutEnd",
     "$timescale 1 ns $end\n$var wire 1 d data\n$var wire 1 c sclk $end\n$enddefinitions $end\n", "", 2,
     "$var without $end"},
    {"MappedSignalAbsent", clean_capture(), "--map sclk=D7", 9, "no signal named 'D7'"},
    {"DefaultNamesAbsent",
     "$timescale 1 ns $end\n$var wire 1 ! D0 $end\n$var wire 1 \" D1 $end\n$var wire 1 # D2 $end\n"
     "$enddefinitions $end\n#0\n0!\n",
     "", 5, "name the lines with --map"},
    {"TwoSignalsOfOneName",
     "$timescale 1 ns $end\n$scope module a $end\n$var wire 1 ! data $end\n$upscope $end\n$scope module b "
     "$end\n"
     "$var wire 1 \" data $end\n$var wire 1 # sclk $end\n$var wire 1 $ latch $end\n$upscope $end\n"
     "$enddefinitions $end\n",
     "", 6, "two signals named 'data'"},
    {"LineWiderThanOneBit",
     "$timescale 1 ns $end\n$var wire 4 ! data $end\n$var wire 1 \" sclk $end\n$var wire 1 # latch $end\n"
     "$enddefinitions $end\n",
     "", 2, "4 bits wide"},
    {"TimeGoesBackwards", kHeader + "#0\n0d\n0c\n0l\n#100\n1c\n#50\n0c\n", "", 14, "time goes backwards"},
    {"HeaderWithoutSignals", "$date today $end\n$timescale 1 ns $end\n$enddefinitions $end\n#0\n", "", 3,
     "declares no signals"},
    {"BinaryFile",
     std::string("\x7f"
                 "ELF\x01\x01\x01\0\0\0\0\0",
                 12) +
         "\x02\0(\0",
     "", 1, "binary data"},
    {"BinaryInTheBody", kHeader + "#0\n0d\n" + std::string("\0\x01\x02", 3), "", 10, "binary data"},
    {"UndeclaredIdentifier", kHeader + "#0\n0d\n1q\n", "", 10, "does not declare"},
    {"BadTimescale", "$timescale 3 ns $end\n" + kHeader.substr(kHeader.find("$scope")), "", 1,
     "bad $timescale"},
    {"BadValue", kHeader + "#0\n0d\n#5\nb2 c\n", "", 11, "bad vector value"},
    // A file of no kind it reads: the message names the kinds.
    {"UnknownKindNamesTheKinds", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "", 1,
     "takes a value change dump (.vcd), a sigrok session (.sr) or sigrok CSV (.csv)"},
    {"UnknownTextNamesTheKinds", "hello\n", "", 1,
     "takes a value change dump (.vcd), a sigrok session (.sr)"},
    {"CsvValueNotABit",
     "; Channels (3/3): data, sclk, latch\n; Samplerate: 1 MHz\nlogic,logic,logic\n0,0,0\n0,2,0\n", "", 5,
     "'2' in column 2 is not 0 or 1"},
    {"CsvRowTooShort", "; Channels (3/3): data, sclk, latch\n; Samplerate: 1 MHz\n0,0,0\n0,1\n", "", 4,
     "2 columns, the rows before have 3"},
    {"CsvWithoutRate", "; Channels (3/3): data, sclk, latch\n0,0,0\n", "", 2, "no sample rate"},
    {"SessionNotAZip", std::string("PK\x03\x04", 4) + "not really a zip archive", "", 0,
     "not a sigrok session file"},
};

class DecodeBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(DecodeBadInput, OneErrorLineNamingFileAndLineExit2) {
    const BadInput& c = GetParam();
    // The name ends in .vcd even for the CSV, zip and PNG cases, so the messages they expect
    // depend on the content being recognised, not the extension.
    const fs::path p = temp_path(std::string(c.name) + ".vcd");
    // The temporary stream is closed at the end of this statement, so the whole capture is on disk
    // before the command starts. Binary mode keeps the bytes as given.
    std::ofstream(p, std::ios::binary) << c.capture;
    const Result r = run("--decode " + p.string() + " " + c.args);
    // Removed before the checks, so a failing assertion leaves no file behind.
    fs::remove(p);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string prefix =
        "ledsim: error: " + p.string() + (c.line ? ":" + std::to_string(c.line) : std::string()) + ": ";
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Needed before the next check: on an empty string find gives npos and size() - 1 wraps to the
    // same value, so the two would compare equal.
    ASSERT_FALSE(r.err.empty());
    // The first newline is also the last character, hence exactly one line, and a terminated one.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// A command line that must be refused for its options, with the text its message must contain.
struct BadOption {
    const char* name;
    const char* args;  // "{}" is a clean capture
    const char* says;
};

// FIRMWARE_DIR is joined to its neighbours as adjacent literals, so it must be defined as a string
// literal.
const BadOption kBadOptions[] = {
    {"MissingFile", "--decode /nonexistent/capture.vcd", "/nonexistent/capture.vcd: No such file"},
    {"ImageAndCapture", "--decode {} " FIRMWARE_DIR "/quadchain.elf", "not both"},
    {"PressesNeedAnImage", "--decode {} --press 10ms", "need an image"},
    {"MapWithoutDecode", FIRMWARE_DIR "/quadchain.elf --map data=D0", "needs --decode"},
    {"MapNotKeyValue", "--decode {} --map data", "is not LINE=NAME"},
    {"MapUnknownLine", "--decode {} --map clock=D1", "unknown line 'clock'"},
    {"MapKeyTwice", "--decode {} --map data=D0,data=D1", "data is given twice"},
    {"NeitherImageNorCapture", "--frames x.jsonl", "IMAGE is required"},
    {"LinkTimingUnknownKey", "--decode {} --link-timing width=10", "--link-timing"},
};

class DecodeBadOption : public ::testing::TestWithParam<BadOption> {};

TEST_P(DecodeBadOption, OneErrorLineExit2) {
    const BadOption& c = GetParam();
    // Every case uses the same file name; that works because the cases of one process run in turn
    // and each rewrites the file.
    const fs::path p = temp_path("clean.vcd");
    std::ofstream(p) << clean_capture();
    std::string args = c.args;
    // Only the first "{}" is replaced. A case without one runs as written and leaves the capture
    // unused.
    if (const size_t at = args.find("{}"); at != std::string::npos) args.replace(at, 2, p.string());
    const Result r = run(args);
    fs::remove(p);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("ledsim: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeBadOption, ::testing::ValuesIn(kBadOptions),
                         [](const auto& info) { return std::string(info.param.name); });

// One capture file is rewritten between the steps, so each run sees only the fault meant for it:
// first none, then a differing log, a bad latch and a missed timing minimum.
TEST(Decode, ExitStatusCleanFaultedAndDiffering) {
    const fs::path p = temp_path("status.vcd"), golden = temp_path("golden.jsonl"),
                   log = temp_path("log.jsonl");
    std::ofstream(p) << clean_capture();
    Result r = run("--decode " + p.string() + " --frames " + log.string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("frames: 1, grayscale 1"), std::string::npos) << r.out;

    // Its own frame log matches it; the log with one value changed does not.
    r = run("--decode " + p.string() + " --compare " + log.string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string text = slurp(log);
    const size_t gs = text.find("\"gs\":[");
    ASSERT_NE(gs, std::string::npos);
    // "gs":[ is six characters long, so the digit lands directly before the first value. The
    // altered log is the expected side of the comparison and the capture the actual one.
    text.insert(gs + 6, "1");  // channel 0: 7 becomes 17
    std::ofstream(golden) << text;
    r = run("--decode " + p.string() + " --compare " + golden.string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("channel 0 (red of LED 0): expected 17, actual 7"), std::string::npos) << r.out;

    // The same frame latched with the clock high is a protocol fault.
    wave::Wave w;
    // bits() sends the data without the latch pulse that frame() adds, which leaves the clock high
    // when the latch is raised by hand below.
    w.bits(wave::grayscale(wave::sample_values()));
    w.set(wave::kLatch, '1');
    w.set(wave::kLatch, '0');
    std::ofstream(p) << wave::vcd(w.events(), wave::Style{});
    r = run("--decode " + p.string() + " --link-report");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("latch while the clock was high"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("link report (1 driver, 769 bits per latch expected)"), std::string::npos) << r.out;

    // A timing minimum the capture does not meet (its clock is high for
    // 10 ns, under one cycle at 3 MHz).
    std::ofstream(p) << clean_capture();
    r = run("--decode " + p.string() + " --link-timing high=1000");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("high >= 1000 ns"), std::string::npos) << r.out;
    for (const auto& f : {p, golden, log}) fs::remove(f);
}

// Lines mapped the wrong way round give faults, and a hint with the mapping
// that the lines' change counts suggest: on a link the clock changes most
// (twice a bit), the latch least (twice a frame). A clean capture gets none.
TEST(Decode, SwappedLinesGetAHintWithTheRightMapping) {
    const fs::path p = temp_path("swapped.vcd");
    std::ofstream(p) << clean_capture();
    // The capture's signals already carry the default names, so the right mapping is each line to
    // itself.
    const std::string right = "try --map data=data,sclk=sclk,latch=latch";
    // The three exchanges of two lines, then a rotation of all three. A line not named in --map
    // keeps its default name.
    for (const char* swap : {"data=sclk,sclk=data", "data=latch,latch=data", "sclk=latch,latch=sclk",
                             "data=sclk,sclk=latch,latch=data"}) {
        const Result r = run("--decode " + p.string() + " --map " + swap);
        EXPECT_EQ(r.status, 1) << swap << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("hint: the lines look swapped"), std::string::npos) << swap << "\n" << r.out;
        EXPECT_NE(r.out.find(right), std::string::npos) << swap << "\n" << r.out;
    }
    // The same file without --map shows that the hint comes from the mapping and not from the
    // capture.
    const Result clean = run("--decode " + p.string());
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out.find("hint:"), std::string::npos) << clean.out;
    fs::remove(p);
}

TEST(Decode, HelpNamesTheCaptureOptions) {
    const Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--decode CAPTURE.vcd"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--map LINE=NAME"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The run's picture outputs take a capture's frames as well.
TEST(Decode, PicturesAndLogFromACapture) {
    const fs::path p = temp_path("pictures.vcd"), gif = temp_path("d.gif"), png = temp_path("t.png"),
                   snap = temp_path("s.png"), csv = temp_path("f.csv");
    std::ofstream(p) << clean_capture();
    // One run writes all four outputs. The log's format follows its file name: .csv here gives
    // rows, where .jsonl in the exit status test gave JSON.
    const Result r = run("--decode " + p.string() + " --gif " + gif.string() + " --timeline " + png.string() +
                         " --snapshot " + snap.string() + " --frames " + csv.string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(slurp(gif).substr(0, 6), "GIF89a");
    // A PNG file's first byte is not a letter, so the comparison starts at the second.
    EXPECT_EQ(slurp(png).substr(1, 3), "PNG");
    EXPECT_EQ(slurp(snap).substr(1, 3), "PNG");
    const std::string log = slurp(csv);
    EXPECT_EQ(log.rfind("frame,driver,cycle,ms,kind,effect,gs0", 0), 0u) << log;
    // The fields are kind, effect, gs0 and gs1, in the header's order: a grayscale frame, effect
    // 0, then the values 7 and 1368.
    EXPECT_NE(log.find(",grayscale,0,7,1368,"), std::string::npos) << log;  // channels 0 and 1
    for (const auto& f : {p, gif, png, snap, csv}) fs::remove(f);
}

}  // namespace
