// The command-line side of the outputs: bad options and paths give one
// OutputError before the run and leave no file behind; good ones make sinks
// whose files appear only when the run ends.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <fstream>
#include <limits>

#include <sys/stat.h>

#include <thread>

#include "sim/outputs/atomic_file.h"
#include "sim/outputs/canvas.h"
#include "sim/outputs/outputs.h"
#include "tools/ledsim/modes.h"
#include "tests/outputs/support.h"

using namespace outtest;
namespace out = sim::outputs;

namespace {

// Exercises the sink factory, the file writer and the option parser, judging the first two by what
// they leave in a scratch directory. Each row of the table spoils an Options that already names
// one valid GIF, and the factory must throw before any frame is sent. The success case takes the
// sinks through a whole run, listing the directory before and after the end. The parser test
// compares parsed fields only and opens no output. The helper here sets the driver count and
// leaves the rest of RunInfo at its defaults.
sim::core::RunInfo run(int drivers = 1) {
    sim::core::RunInfo info;
    info.drivers = drivers;
    return info;
}

// The setter is a plain function pointer, so the table's lambdas cannot capture; the scratch
// directory exists only once the test body runs and is therefore passed in.
struct BadCase {
    const char* name;
    void (*set)(out::Options&, const std::string& dir);
    const char* says;  // part of the one-line message
};

class BadOutputs : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOutputs, OneErrorLineAndNoFileLeft) {
    const BadCase& c = GetParam();
    ScratchDir dir;
    // A directory with a valid picture extension, so the case that names it cannot be refused for
    // its extension. The regular file made next serves as a parent that is not a directory.
    std::filesystem::create_directory(dir.path() / "sub.png");
    { std::ofstream(dir.file("plain")) << "x"; }
    out::Options o;
    // A good output alongside: it must not be left behind either.
    o.gif = dir.file("good.gif");
    // Runs after the good GIF is set, so a row that changes the gif field replaces that output
    // instead of standing beside it.
    c.set(o, dir.path().string());
    try {
        auto sinks = out::make_sinks(o, run());
        // FAIL also returns from the test, so the leftover checks below run only after an
        // OutputError was caught.
        FAIL() << "no error";
    } catch (const out::OutputError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find(c.says), std::string::npos) << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << "one line: " << m;
    }
    std::vector<std::string> left = dir.entries();
    std::erase(left, "sub.png");
    std::erase(left, "plain");
    // The streamed front() is evaluated only when the expectation fails, that is, when the list
    // has an element to show.
    EXPECT_TRUE(left.empty()) << left.front();
    // sub.png was struck from the listing by name, so a file left inside it needs this separate
    // check.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "sub.png"));
}

// NaN has its own row because every ordered comparison with it is false: a test for speed <= 0
// alone would let it pass. A slice of 1e-6 ms is 1 ns, while one cycle at 3 MHz lasts about 333
// ns.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOutputs,
    ::testing::Values(
        BadCase{"gif_extension", [](out::Options& o, const std::string& d) { o.gif = d + "/p.png"; },
                "unknown extension"},
        BadCase{"timeline_extension",
                [](out::Options& o, const std::string& d) { o.timeline = d + "/t.gif"; }, "--timeline"},
        BadCase{"frames_extension", [](out::Options& o, const std::string& d) { o.frames = d + "/f.txt"; },
                "use .jsonl or .json or .csv"},
        BadCase{"vcd_no_extension", [](out::Options& o, const std::string& d) { o.vcd = d + "/trace"; },
                "--vcd"},
        BadCase{"snapshot_extension",
                [](out::Options& o, const std::string& d) { o.snapshot = d + "/s.jpg"; }, "--snapshot"},
        BadCase{"no_such_directory", [](out::Options& o, const std::string& d) { o.vcd = d + "/none/l.vcd"; },
                "No such file or directory"},
        BadCase{"parent_is_a_file",
                [](out::Options& o, const std::string& d) { o.frames = d + "/plain/f.jsonl"; },
                "is not a directory"},
        BadCase{"path_is_a_directory",
                [](out::Options& o, const std::string& d) { o.timeline = d + "/sub.png"; },
                "it is a directory"},
        BadCase{"same_file_twice",
                [](out::Options& o, const std::string& d) { o.timeline = o.snapshot = d + "/x.png"; },
                "named for two outputs"},
        BadCase{"speed_zero", [](out::Options& o, const std::string&) { o.speed = 0; }, "--speed"},
        BadCase{"speed_negative", [](out::Options& o, const std::string&) { o.speed = -2; }, "--speed"},
        BadCase{"speed_nan", [](out::Options& o, const std::string&) { o.speed = std::nan(""); }, "--speed"},
        BadCase{
            "speed_infinite",
            [](out::Options& o, const std::string&) { o.speed = std::numeric_limits<double>::infinity(); },
            "--speed"},
        BadCase{"slice_negative", [](out::Options& o, const std::string&) { o.timeline_slice_ms = -1; },
                "--timeline-slice"},
        BadCase{"slice_below_a_cycle",
                [](out::Options& o, const std::string&) { o.timeline_slice_ms = 1e-6; }, "--timeline-slice"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Outputs, FilesAppearOnlyWhenTheRunEnds) {
    ScratchDir dir;
    out::Options o;
    o.gif = dir.file("p.gif");
    o.timeline = dir.file("t.png");
    o.vcd = dir.file("l.vcd");
    o.frames = dir.file("f.csv");
    o.snapshot = dir.file("s.png");
    auto sinks = out::make_sinks(o, run(4));
    ASSERT_EQ(sinks.size(), 5u);
    // Borrowed pointers: the sinks vector keeps ownership and, being declared before the Wire,
    // outlives it.
    std::vector<sim::core::FrameSink*> raw;
    for (auto& s : sinks) raw.push_back(s.get());
    Wire w(4, raw);
    w.send_gs(std::vector<Gs>(4, all_leds(65535, 0, 0)));
    // Hidden names are accepted here, which leaves room for temporaries while the run is still
    // going.
    for (const auto& name : dir.entries()) EXPECT_EQ(name[0], '.') << name << " visible before the end";
    w.end();  // what the core does on Ctrl-C too
    std::vector<std::string> names = dir.entries();
    std::sort(names.begin(), names.end());
    // The exact list also proves that no hidden temporary remains after the end.
    EXPECT_EQ(names, (std::vector<std::string>{"f.csv", "l.vcd", "p.gif", "s.png", "t.png"}));
    EXPECT_EQ(read_png(dir.file("s.png"))
                  .at(sim::outputs::LampLayout{4}.centre_x(3), sim::outputs::LampLayout{4}.centre_y(2)),
              (sim::outputs::Rgb{255, 0, 0}));
}

// A target that is a device or a pipe is written in place, never renamed
// over: the device stays a device, and a reader of the pipe gets the bytes.
TEST(Outputs, ADeviceOrAPipeIsWrittenInPlace) {
    ScratchDir dir;
    const std::string fifo = dir.file("lines.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    // Opening a pipe blocks until its other end is opened too, so reading and writing on one
    // thread would deadlock.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    {
        // The inner scope destroys the writer before the join. The reader stops only at end of
        // file, which needs the writing end closed; with it still open, the join would hang.
        sim::outputs::AtomicFile f(fifo);
        std::fputs("frame 1\n", f.get());
        f.commit();
    }
    reader.join();
    // Reading the string is free of a race only because the reader thread has been joined.
    EXPECT_EQ(got, "frame 1\n");
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"lines.fifo"});  // no temporary beside it

    {
        sim::outputs::AtomicFile null("/dev/null");
        std::fputs("discarded\n", null.get());
        null.commit();
    }
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
}

TEST(Outputs, CommandLineOptions) {
    CLI::App app("test");
    ledsim::Command cmd;
    ledsim::declare(app, cmd);
    // A reference into the command, so it shows the values that the later parse stores.
    const out::Options& o = cmd.spec.outputs;
    const char* argv[] = {"ledsim",
                          "--gif",
                          "a.gif",
                          "--speed",
                          "2.5",
                          "--vcd",
                          "b.vcd",
                          "--vcd-markers",
                          "--frames",
                          "c.jsonl",
                          "--live",
                          "--driver-scaling",
                          "--vcd-frames",
                          "7",
                          "--timeline",
                          "d.png",
                          "--timeline-slice",
                          "0.5",
                          "--snapshot",
                          "e.png"};
    app.parse(static_cast<int>(std::size(argv)), argv);
    EXPECT_EQ(o.gif, "a.gif");
    EXPECT_DOUBLE_EQ(o.speed, 2.5);
    EXPECT_EQ(o.vcd, "b.vcd");
    EXPECT_TRUE(o.vcd_markers);
    EXPECT_EQ(o.vcd_frames, 7u);
    EXPECT_EQ(o.frames, "c.jsonl");
    EXPECT_TRUE(o.live);
    EXPECT_TRUE(o.driver_scaling);
    EXPECT_EQ(o.timeline, "d.png");
    EXPECT_DOUBLE_EQ(o.timeline_slice_ms, 0.5);
    EXPECT_EQ(o.snapshot, "e.png");
    // A fresh parser and command keep the first parse's values out of the failing one.
    CLI::App app2("test");
    ledsim::Command cmd2;
    ledsim::declare(app2, cmd2);
    const char* bad[] = {"ledsim", "--speed", "fast"};
    EXPECT_THROW(app2.parse(3, bad), CLI::ParseError);
}

}  // namespace
