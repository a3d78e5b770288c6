// Captures the emulator did not write, decoded in-process: one small capture
// per format feature a reader must take, one per fault a recording can show,
// a frame cut off by the start of the capture, the chain length from the bits
// per latch, and the golden-frame comparison.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/capture/decode.h"
#include "sim/capture/decoder.h"
#include "sim/capture/vcd_reader.h"
#include "sim/outputs/frame_log.h"
#include "tests/capture/wave.h"

namespace {

namespace fs = std::filesystem;
using wave::Frame;
using wave::Style;
using wave::Wave;

struct Collector : sim::core::FrameSink {
    std::vector<model::Latch> latches;
    std::vector<model::ProtocolFault> faults;
    void latch(const model::Latch& l, int /*effect*/) override { latches.push_back(l); }
    void fault(const model::ProtocolFault& f) override { faults.push_back(f); }
};

struct Decoded {
    int status = -1;
    std::string out;
    Collector seen;
};

fs::path temp_path(const std::string& name) {
    return fs::temp_directory_path() / ("capture_test." + std::to_string(getpid()) + "." + name);
}

struct Options {
    int drivers = 0;
    double clock_hz = 1e9;  // 1 ns = 1 cycle for the default time scale
    std::string map, compare, link_timing;
};

Decoded decode_text(const std::string& text, const Options& o = {}) {
    const fs::path p = temp_path("vcd");
    std::ofstream(p) << text;
    sim::capture::CliOptions copts;
    copts.decode = p.string();
    copts.map = o.map;
    sim::checks::CliOptions checks;
    checks.compare = o.compare;
    checks.link_timing = o.link_timing;
    Decoded d;
    std::ostringstream out;
    d.status = sim::capture::decode(copts, o.drivers, o.clock_hz, {}, checks, out, {&d.seen});
    d.out = out.str();
    fs::remove(p);
    return d;
}

// The two frames every format case carries, and when they latch.
struct TwoFrames {
    Wave w{10};
    uint64_t latch1 = 0, latch2 = 0;
    TwoFrames() {
        w.frame(wave::grayscale(wave::sample_values(0)));
        latch1 = w.now() - 10;  // the latch rises one step before the end of the sequence
        w.wait(1000);
        w.frame(wave::grayscale(wave::sample_values(5)));
        latch2 = w.now() - 10;
    }
};

void expect_two_frames(const Decoded& d, double cycles_per_unit, const TwoFrames& two) {
    ASSERT_EQ(d.status, 0) << d.out;
    EXPECT_TRUE(d.seen.faults.empty()) << d.out;
    ASSERT_EQ(d.seen.latches.size(), 2u) << d.out;
    for (size_t i = 0; i < 2; ++i) {
        const model::Latch& l = d.seen.latches[i];
        ASSERT_EQ(l.drivers.size(), 1u);
        EXPECT_EQ(l.bits, 769u);
        EXPECT_EQ(l.drivers[0].kind, model::FrameKind::Grayscale);
        EXPECT_EQ(l.drivers[0].gs, wave::sample_values(i == 0 ? 0 : 5));
    }
    const auto at = [&](uint64_t units) {
        return static_cast<uint64_t>(std::llround(static_cast<long double>(units) * cycles_per_unit));
    };
    EXPECT_EQ(d.seen.latches[0].time, at(two.latch1));
    EXPECT_EQ(d.seen.latches[1].time, at(two.latch2));
}

// ------------------------------------------------------------ format features

struct FormatCase {
    const char* name;
    std::function<void(Style&, std::vector<wave::Event>&)> shape;
    double clock_hz = 1e9;
    double cycles_per_unit = 1;  // at clock_hz, from the case's time scale
    const char* says = "";       // the summary names this
};

const FormatCase kFormats[] = {
    {"Plain", [](Style&, auto&) {}},
    {"Timescale100us", [](Style& s, auto&) { s.timescale = "100 us"; }, 1e6, 100, "timescale 100 us"},
    {"Timescale10msWithoutSpace", [](Style& s, auto&) { s.timescale = "10ms"; }, 1e3, 10, "timescale 10 ms"},
    {"Timescale1s", [](Style& s, auto&) { s.timescale = "1 s"; }, 1e3, 1000, "timescale 1 s"},
    {"Timescale10psOnLinesOfItsOwn", [](Style& s, auto&) { s.timescale = "\n  10\n  ps\n"; }, 1e9, 0.01,
     "timescale 10 ps"},
    {"Timescale1fs", [](Style& s, auto&) { s.timescale = "1 fs"; }, 1e14, 0.1, "timescale 1 fs"},
    {"PunctuationIdentifiers",
     [](Style& s, auto&) {
         s.ids = {"!", "#", "~"};
     }},
    {"LongIdentifiers",
     [](Style& s, auto&) {
         s.ids = {"$ab", "12", "<<c>>"};
     }},
    {"NestedScopesAndAnotherSignal",
     [](Style& s, auto&) {
         s.scopes = {"top", "board", "port3"};
         s.extra_header =
             "$scope module cpu $end\n$var wire 8 q bus $end\n$var wire 1 r dataready $end\n$upscope $end\n";
     },
     1e9, 1, "lines: data top.board.port3.data"},
    {"NamesInAnyCase",
     [](Style& s, auto&) {
         s.names = {"DATA", "SClk", "Latch"};
     }},
    {"SeveralChangesOnOneLine",
     [](Style& s, auto&) {
         s.one_line = true;
         s.dumpvars = false;
     }},
    {"OneBitVectors", [](Style& s, auto&) { s.vectors = true; }},
    {"UndefinedUntilTheFirstFrame",
     [](Style&, std::vector<wave::Event>& e) {
         e[0].value = 'x';
         e[1].value = 'Z';
         e[2].value = 'X';
         e.insert(e.begin() + 3, {{5, 0, '0'}, {5, 1, '0'}, {5, 2, '0'}});
     }},
    {"DumpoffDumponAndComments",
     [](Style&, std::vector<wave::Event>& e) {
         // Between the frames: a comment, a stretch with the dump off (every
         // value x), and the values back; no edge falls into the gap.
         size_t after_first = 0;
         for (size_t i = 3, latches = 0; i < e.size(); ++i)
             if (e[i].line == wave::kLatch && e[i].value == '0' && ++latches == 1) after_first = i + 1;
         const uint64_t t = e[after_first - 1].time;
         const std::string gap = "$comment the probe was moved $end\n#" + std::to_string(t + 100) +
                                 "\n$dumpoff\nxd\nxc\nxl\n$end\n#" + std::to_string(t + 500) +
                                 "\n$dumpon\n1d\n0c\n0l\n$end";
         e.insert(e.begin() + static_cast<std::ptrdiff_t>(after_first), wave::Event{t, -1, 0, gap});
     }},
};

class CaptureFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CaptureFormat, DecodesBothFramesAtTheirTimes) {
    const FormatCase& c = GetParam();
    TwoFrames two;
    Style style;
    c.shape(style, two.w.events());
    Options o;
    o.clock_hz = c.clock_hz;
    const Decoded d = decode_text(wave::vcd(two.w.events(), style), o);
    expect_two_frames(d, c.cycles_per_unit, two);
    EXPECT_NE(d.out.find(c.says), std::string::npos) << d.out;
}

INSTANTIATE_TEST_SUITE_P(Features, CaptureFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------- faults

struct FaultCase {
    const char* name;
    // Builds a capture with the fault; returns the time (units) it must be reported at.
    std::function<uint64_t(Wave&)> build;
    model::ProtocolFaultKind kind;
    uint8_t line;  // 0: any
    const char* header_comment = "";
};

const Frame kFrame = wave::grayscale(wave::sample_values(3));

const FaultCase kFaults[] = {
    {"LatchAfter768Bits",
     [](Wave& w) {
         w.frame(kFrame);
         w.bits(kFrame, 768, 1);
         w.latch();
         return w.now() - 10;
     },
     model::ProtocolFaultKind::BitCount, 0},
    {"LatchAfter770Bits",
     [](Wave& w) {
         w.frame(kFrame);
         w.bit(true);
         w.bits(kFrame);
         w.latch();
         return w.now() - 10;
     },
     model::ProtocolFaultKind::BitCount, 0},
    {"ClockLowForOneSample",
     [](Wave& w) {
         w.bits(kFrame, 768, 400);
         w.set(wave::kData, kFrame[399] ? '1' : '0');
         w.at(10, wave::kClock, '0');
         const uint64_t t = w.now();
         w.at(1, wave::kClock, '1');  // high again one sample later
         w.bits(kFrame, 398, 0);
         w.latch();
         return t;
     },
     model::ProtocolFaultKind::Glitch, model::kLineClock, "$comment sampled at 1 GHz $end\n"},
    {"LatchHighForOneSample",
     [](Wave& w) {
         w.bits(kFrame);
         w.set(wave::kClock, '0');
         w.set(wave::kLatch, '1');
         const uint64_t t = w.now();
         w.at(1, wave::kLatch, '0');
         return t;
     },
     model::ProtocolFaultKind::Glitch, model::kLineLatch, "$comment sampled at 1 GHz $end\n"},
    {"DataUndefinedAtARisingEdge",
     [](Wave& w) {
         w.bits(kFrame, 768, 100);
         w.set(wave::kData, 'x');
         w.set(wave::kClock, '0');
         w.set(wave::kClock, '1');
         const uint64_t t = w.now();
         w.bits(kFrame, 98, 0);
         w.latch();
         return t;
     },
     model::ProtocolFaultKind::UndefinedLevel, model::kLineData},
    {"ClockRisesFromHighImpedance",
     [](Wave& w) {
         w.bits(kFrame, 768, 50);
         w.set(wave::kData, kFrame[49] ? '1' : '0');
         w.set(wave::kClock, '0');
         w.set(wave::kClock, 'z');
         w.set(wave::kClock, '1');
         const uint64_t t = w.now();
         w.bits(kFrame, 48, 0);
         w.latch();
         return t;
     },
     model::ProtocolFaultKind::UndefinedLevel, model::kLineClock},
    {"DataMovesWhileTheClockIsLow",
     [](Wave& w) {
         w.bits(kFrame, 768, 300);
         w.set(wave::kData, '1');
         w.set(wave::kClock, '0');
         w.set(wave::kData, '0');
         const uint64_t t = w.now();
         w.set(wave::kClock, '1');
         w.bits(kFrame, 298, 0);
         w.latch();
         return t;
     },
     model::ProtocolFaultKind::DataChangedWhileClockLow, 0},
    {"LatchWhileTheClockIsHigh",
     [](Wave& w) {
         w.bits(kFrame);
         w.set(wave::kLatch, '1');
         const uint64_t t = w.now();
         w.set(wave::kLatch, '0');
         return t;
     },
     model::ProtocolFaultKind::LatchWhileClockHigh, 0},
};

class CaptureFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CaptureFault, ReportedOnceAtItsTimeAndExit1) {
    const FaultCase& c = GetParam();
    Wave w(10);
    const uint64_t at = c.build(w);
    Style style;
    style.extra_header = c.header_comment;
    const Decoded d = decode_text(wave::vcd(w.events(), style));
    EXPECT_EQ(d.status, 1) << d.out;
    ASSERT_EQ(d.seen.faults.size(), 1u) << d.out;
    const model::ProtocolFault& f = d.seen.faults[0];
    EXPECT_EQ(f.kind, c.kind) << f.describe();
    EXPECT_EQ(f.time, at) << f.describe();
    if (c.line != 0) {
        EXPECT_EQ(f.line, c.line) << f.describe();
    }
    EXPECT_NE(d.out.find("protocol faults: 1\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(f.describe()), std::string::npos) << d.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CaptureFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A pulse of two samples is no glitch, one is. Without a stated rate the
// sample period is the common step of the time stamps.
TEST(CaptureGlitch, OneSampleIsAGlitchTwoAreNot) {
    struct Case {
        const char* comment;
        uint64_t low;  // units the clock stays low in bit 0
        bool glitch;
    };
    const Case cases[] = {
        {"$comment sampled at 1 GHz $end\n", 2, false},
        {"$comment sampled at 1 GHz $end\n", 1, true},
        {"", 5, true},    // steps of 10, 20 and 5: a grid of 5, and this pulse is one step of it
        {"", 20, false},  // a grid of 10, and this pulse two steps of it
    };
    for (const Case& c : cases) {
        Wave w(20, 10);
        w.bits(kFrame, 768, 1);
        w.set(wave::kData, kFrame[0] ? '1' : '0');
        w.at(20, wave::kClock, '0');
        w.at(c.low, wave::kClock, '1');
        w.latch();
        Style style;
        style.extra_header = c.comment;
        const Decoded d = decode_text(wave::vcd(w.events(), style));
        EXPECT_EQ(d.status, c.glitch ? 1 : 0) << d.out;
        EXPECT_EQ(d.seen.faults.size(), c.glitch ? 1u : 0u) << d.out;
        ASSERT_EQ(d.seen.latches.size(), 1u);
        EXPECT_EQ(d.seen.latches[0].drivers[0].gs, wave::sample_values(3));
    }
}

// Two changes at one time stamp cannot be ordered by the capture; they are
// taken in the protocol's order: the data after a rising clock edge and
// before a falling one, the latch after the clock.
TEST(CaptureOrder, ChangesAtOneTimeStampFollowTheProtocol) {
    std::vector<wave::Event> e{{0, 0, '0'}, {0, 1, '0'}, {0, 2, '0'}};
    uint64_t t = 0;
    const Frame f = wave::grayscale(wave::sample_values(11));
    char data = '0';
    for (int k = 768; k >= 0; --k) {
        const char bit = f[static_cast<size_t>(k)] ? '1' : '0';
        t += 20;
        e.push_back({t, 1, '0'});                   // clock falls ...
        if (bit != data) e.push_back({t, 0, bit});  // ... with the data in the same sample
        data = bit;
        t += 20;
        e.push_back({t, 1, '1'});
        // The next bit's data moves in the sample of this rising edge.
        if (k > 0) {
            const char next = f[static_cast<size_t>(k - 1)] ? '1' : '0';
            if (next != data) e.push_back({t, 0, next});
            data = next;
        }
    }
    t += 20;
    e.push_back({t, 2, '1'});
    e.push_back({t, 1, '0'});  // latch rises in the sample the clock falls in
    t += 20;
    e.push_back({t, 2, '0'});
    Style style;
    style.extra_header = "$comment sampled at 100 MHz $end\n";  // one sample = 10 units
    style.one_line = true;
    style.dumpvars = false;
    const Decoded d = decode_text(wave::vcd(e, style));
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_TRUE(d.seen.faults.empty()) << d.out;
    ASSERT_EQ(d.seen.latches.size(), 1u) << d.out;
    EXPECT_EQ(d.seen.latches[0].drivers[0].gs, wave::sample_values(11));
}

// ------------------------------------------------------ start, end and chain

TEST(CaptureStart, AFrameCutOffByTheStartIsSkippedAndNoFault) {
    Wave w(10);
    const Frame early = wave::grayscale(wave::sample_values(1));
    // The capture starts with the clock high, 300 bits before a latch.
    w.start(wave::kClock, '1');
    w.bits(early, 299, 0);
    w.latch();
    w.wait(500);
    w.frame(kFrame);
    const Decoded d = decode_text(wave::vcd(w.events(), Style{}));
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_TRUE(d.seen.faults.empty()) << d.out;
    ASSERT_EQ(d.seen.latches.size(), 1u) << d.out;
    EXPECT_EQ(d.seen.latches[0].index, 0u);  // frames count from the first whole one
    EXPECT_EQ(d.seen.latches[0].drivers[0].gs, wave::sample_values(3));
    EXPECT_NE(d.out.find("the capture begins inside a frame; its last 300 bits"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("frames: 1, grayscale 1\n"), std::string::npos) << d.out;
}

TEST(CaptureEnd, BitsAfterTheLastLatchAreSaidNotFaulted) {
    Wave w(10);
    w.frame(kFrame);
    w.bits(kFrame, 768, 700);
    const Decoded d = decode_text(wave::vcd(w.events(), Style{}));
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("end: 69 bits after the last latch"), std::string::npos) << d.out;
}

struct ChainCase {
    const char* name;
    int drivers_given;   // 0: inferred
    int sections;        // 769-bit sections before each latch
    bool partial_first;  // the capture starts inside the first chain frame
    int drivers_seen;
    bool faults;
};

const ChainCase kChains[] = {
    {"OneSectionIsOneDriver", 0, 1, false, 1, false},
    {"FourSectionsAreFourDrivers", 0, 4, false, 4, false},
    {"TwoSectionsAreTwoDrivers", 0, 2, false, 2, false},
    {"FourAfterACutOffFrame", 0, 4, true, 4, false},
    {"GivenOneOnAFourDriverCapture", 1, 4, false, 1, true},
};

class CaptureChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(CaptureChain, DriverKHoldsTheKthSectionFromTheEnd) {
    const ChainCase& c = GetParam();
    Wave w(10);
    auto section = [](int frame, int driver) {
        return wave::sample_values(static_cast<uint16_t>(100 * frame + driver));
    };
    if (c.partial_first) {
        w.start(wave::kClock, '1');
        w.bits(wave::grayscale(section(9, 1)), 500, 0);
        w.latch();
    }
    for (int frame = 0; frame < 2; ++frame) {
        // The first section out ends up in the last driver of the chain.
        for (int d = c.sections; d >= 1; --d) w.bits(wave::grayscale(section(frame, d)));
        w.latch();
        w.wait(300);
    }
    Options o;
    o.drivers = c.drivers_given;
    const Decoded d = decode_text(wave::vcd(w.events(), Style{}), o);
    EXPECT_EQ(d.status, c.faults ? 1 : 0) << d.out;
    ASSERT_EQ(d.seen.latches.size(), 2u) << d.out;
    EXPECT_NE(d.out.find("chain: " + std::to_string(c.drivers_seen) +
                         (c.drivers_seen == 1 ? " driver" : " drivers")),
              std::string::npos)
        << d.out;
    for (int frame = 0; frame < 2; ++frame) {
        const model::Latch& l = d.seen.latches[static_cast<size_t>(frame)];
        ASSERT_EQ(l.drivers.size(), static_cast<size_t>(c.drivers_seen));
        for (int k = 1; k <= c.drivers_seen; ++k) {
            EXPECT_EQ(l.drivers[static_cast<size_t>(k - 1)].gs, section(frame, k))
                << "frame " << frame << " driver " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, CaptureChain, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- comparison

TEST(CaptureCompare, ValuesAreComparedNotTimesNorEffects) {
    TwoFrames two;
    const std::string text = wave::vcd(two.w.events(), Style{});
    std::vector<sim::outputs::FrameRecord> golden(2);
    for (size_t i = 0; i < 2; ++i) {
        golden[i].frame = i + 1;
        golden[i].kind = model::FrameKind::Grayscale;
        golden[i].gs = wave::sample_values(i == 0 ? 0 : 5);
        golden[i].effect = 4;  // a capture does not know the effect
        golden[i].cycle = 12345;
    }
    const fs::path g = temp_path("golden.jsonl");
    sim::outputs::write_frame_log(g.string(), golden);
    Options o;
    o.compare = g.string();
    Decoded d = decode_text(text, o);
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("all 2 frames match"), std::string::npos) << d.out;

    golden[1].gs[17] ^= 1;
    sim::outputs::write_frame_log(g.string(), golden);
    d = decode_text(text, o);
    EXPECT_EQ(d.status, 1) << d.out;
    EXPECT_NE(d.out.find("frame 2 at cycle " + std::to_string(two.latch2)), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("channel 17 (blue of LED 5)"), std::string::npos) << d.out;
    fs::remove(g);
}

}  // namespace

namespace {

// Every fault reaches the sinks; the summary lists the first ten and counts
// the rest, and the link report the first hundred: a capture full of faults
// costs no memory per fault.
TEST(CaptureFaults, AllCountedTheFirstListed) {
    Wave w(10);
    for (int i = 0; i < 120; ++i) {
        w.bits(kFrame);
        w.set(wave::kLatch, '1');  // with the clock still high
        w.set(wave::kLatch, '0');
        w.set(wave::kClock, '0');
    }
    const Decoded d = decode_text(wave::vcd(w.events(), Style{}));
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.seen.faults.size(), 120u);
    EXPECT_EQ(d.seen.latches.size(), 120u);
    EXPECT_NE(d.out.find("protocol faults: 120\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("  ... 110 more\n"), std::string::npos) << d.out;
}

}  // namespace

// ------------------------------------------- captures as analysers record them

namespace {

// A wave built in samples, written with each sample's time rounded to the
// file's unit as an analyser's writer does: `units_per_sample` need not be
// whole (a 24 MHz analyser stamping in ns: 41.667).
std::vector<wave::Event> stamped(std::vector<wave::Event> events, double units_per_sample) {
    for (wave::Event& e : events) {
        e.time = static_cast<uint64_t>(std::llround(static_cast<double>(e.time) * units_per_sample));
    }
    return events;
}

size_t count_kind(const Decoded& d, model::ProtocolFaultKind kind) {
    return static_cast<size_t>(std::count_if(d.seen.faults.begin(), d.seen.faults.end(),
                                             [&](const model::ProtocolFault& f) { return f.kind == kind; }));
}

}  // namespace

// A 48 MHz board recorded at 24 MHz: its shortest pulses are two samples, and
// a pulse of one sample is a glitch, whether or not the file states its rate
// and however finely it stamps the samples.
TEST(CaptureSamplePeriod, RoundedStampsKeepTheGlitchCheck) {
    struct Case {
        const char* timescale;
        double units_per_sample;
        const char* period;  // the summary's sample period
    };
    const Case cases[] = {
        {"1 ns", 1e9 / 24e6, "sample period: 41.667 ns (24 MHz, "},
        {"1 ps", 1e12 / 24e6, "sample period: 41.667 ns (24 MHz, "},
        {"10 ps", 1e11 / 24e6, "sample period: 41.667 ns (24 MHz, "},
    };
    for (const Case& c : cases) {
        for (const bool glitch : {false, true}) {
            Wave w(3, 2);  // in samples: data 2 after the rising edge, the clock edges 3 apart
            w.frame(kFrame);
            w.wait(40);
            w.bits(kFrame, 768, 1);
            w.set(wave::kData, kFrame[0] ? '1' : '0');
            w.at(3, wave::kClock, '0');
            w.at(glitch ? 1 : 2, wave::kClock, '1');  // the last bit's clock low for one sample, or two
            w.latch();
            Style style;
            style.timescale = c.timescale;
            const Decoded d = decode_text(wave::vcd(stamped(w.events(), c.units_per_sample), style));
            SCOPED_TRACE(std::string(c.timescale) + (glitch ? ", glitch" : ", clean"));
            EXPECT_NE(d.out.find(c.period), std::string::npos) << d.out;
            EXPECT_NE(d.out.find("rounded to " + std::string(c.timescale)), std::string::npos) << d.out;
            EXPECT_EQ(d.status, glitch ? 1 : 0) << d.out;
            EXPECT_EQ(count_kind(d, model::ProtocolFaultKind::Glitch), glitch ? 1u : 0u) << d.out;
            EXPECT_EQ(d.seen.faults.size(), glitch ? 1u : 0u) << d.out;
            ASSERT_EQ(d.seen.latches.size(), 2u) << d.out;
            EXPECT_EQ(d.seen.latches[1].drivers[0].gs, wave::sample_values(3));
        }
    }
}

// Stamps on an exact grid of one unit with short steps are the unit's grid,
// not a rounded coarser one: a pulse of 40 units is 40 samples, no glitch.
TEST(CaptureSamplePeriod, AnExactFineGridIsNotTakenForRounding) {
    Wave w(40, 41);
    w.frame(kFrame);
    w.wait(97);
    w.frame(kFrame);
    const Decoded d = decode_text(wave::vcd(w.events(), Style{}));
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("sample period: 1.000 ns (1 GHz, the time grid"), std::string::npos) << d.out;
}

// The chain length comes from whole frames: a capture that begins inside a
// four-driver frame (its first latch ends the sections the capture caught)
// is still four drivers, and that frame is skipped, not a fault.
TEST(CaptureChainStart, ACutOffFirstFrameDoesNotSetTheChain) {
    auto section = [](int frame, int driver) {
        return wave::sample_values(static_cast<uint16_t>(40 * frame + driver));
    };
    for (const int caught : {1, 2, 3}) {  // sections of the cut-off frame in the capture
        for (const bool clock_high : {false, true}) {
            Wave w(10);
            if (clock_high) w.start(wave::kClock, '1');
            for (int d = caught; d >= 1; --d) w.bits(wave::grayscale(section(9, d)));
            w.latch();
            for (int frame = 0; frame < 3; ++frame) {
                w.wait(300);
                for (int d = 4; d >= 1; --d) w.bits(wave::grayscale(section(frame, d)));
                w.latch();
            }
            const Decoded d = decode_text(wave::vcd(w.events(), Style{}));
            SCOPED_TRACE(std::to_string(caught) + " sections caught, clock " + (clock_high ? "high" : "low"));
            EXPECT_EQ(d.status, 0) << d.out;
            EXPECT_TRUE(d.seen.faults.empty()) << d.out;
            EXPECT_NE(d.out.find("chain: 4 drivers (3076 bits per latch)"), std::string::npos) << d.out;
            const uint64_t skipped = 769u * static_cast<uint64_t>(caught);
            EXPECT_NE(d.out.find("its last " + std::to_string(skipped) + " bits"), std::string::npos)
                << d.out;
            ASSERT_EQ(d.seen.latches.size(), 3u) << d.out;
            for (int frame = 0; frame < 3; ++frame)
                for (int k = 1; k <= 4; ++k)
                    EXPECT_EQ(
                        d.seen.latches[static_cast<size_t>(frame)].drivers[static_cast<size_t>(k - 1)].gs,
                        section(frame, k));
        }
    }
}

// The look-ahead counts the bits of a frame cut off with the clock high as
// the decoder does: the level at the first time stamp is no rising edge.
TEST(CaptureChainStart, TheLookAheadTakesTheStartingLevelsAsNoEdge) {
    Wave w(10);
    w.start(wave::kClock, '1');
    w.bits(kFrame, 767, 0);  // 768 rising edges after the high start
    w.latch();
    w.wait(300);
    w.frame(kFrame);
    const std::string text = wave::vcd(w.events(), Style{});
    sim::capture::MemorySource source(text);
    sim::capture::VcdReader reader(source, "start.vcd");
    const auto lines = sim::capture::find_lines(reader.read_header(), "", "start.vcd");
    for (uint8_t k = 0; k < 3; ++k) reader.watch(lines[k], k);
    std::vector<sim::capture::Change> all, batch;
    for (bool more = true; more;) {
        more = reader.next(batch);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    const sim::capture::Preview p = sim::capture::preview(all);
    ASSERT_EQ(p.bits_per_latch.size(), 2u);
    EXPECT_EQ(p.bits_per_latch[0], 768u);
    EXPECT_EQ(p.bits_per_latch[1], 769u);
    EXPECT_TRUE(p.active_start);
    const Decoded d = decode_text(text);
    EXPECT_NE(d.out.find("its last 768 bits"), std::string::npos) << d.out;
}

// Recorded from reset: after idle lines, a short first frame is one the board
// sent short (a fault), not one cut off by the start of the capture.
TEST(CaptureStart, AShortFirstFrameAfterIdleLinesIsABitCountFault) {
    struct Case {
        uint64_t idle;  // units of idle lines before the first frame
        bool fault;
    };
    // Bit time 20 units: 3 ms of idle is a recording from reset; 15 units is
    // the capture catching the link at work.
    for (const Case c : {Case{3'000'000, true}, Case{200, true}, Case{15, false}}) {
        Wave w(10);
        w.wait(c.idle);
        w.bits(kFrame, 767, 0);  // one bit short
        w.latch();
        w.wait(300);
        w.frame(kFrame);
        const Decoded d = decode_text(wave::vcd(w.events(), Style{}));
        SCOPED_TRACE("idle " + std::to_string(c.idle));
        EXPECT_EQ(d.status, c.fault ? 1 : 0) << d.out;
        EXPECT_EQ(count_kind(d, model::ProtocolFaultKind::BitCount), c.fault ? 1u : 0u) << d.out;
        EXPECT_EQ(d.out.find("begins inside a frame") != std::string::npos, !c.fault) << d.out;
        EXPECT_EQ(d.seen.latches.size(), c.fault ? 2u : 1u) << d.out;
    }
}

// A capture's link timing is measured in its own time: a hold of 666 ns and a
// clock high of 1333 ns meet minimums of 500 and 1200 ns at any --clock, and
// miss 700 and 1400 ns at any.
TEST(CaptureTiming, MeasuredInTheCapturesTimeNotInRoundedCycles) {
    // In ps: the data 666 ns after each rising edge, the clock 667 ns later
    // low and 667 ns after that high again; the rising edges fall half a
    // cycle of 3 MHz (and a little more) past a whole cycle, where rounding
    // each edge to cycles would cut the hold to 1 cycle and the high to 3.
    Wave w(667'000, 666'000);
    w.wait(22'167'167);  // idle, then the first rising edge at 23'500'167 ps, 70.5005 cycles of 3 MHz
    char data = '0';
    for (int k = 768; k >= 0; --k) {
        const char v = kFrame[static_cast<size_t>(k)] ? '1' : '0';
        if (v == data) w.wait(666'000);  // the data's time, whether or not it moves
        data = v;
        w.bit(v == '1');
    }
    w.wait(666'000);  // the last bit's clock high as long as the others
    w.latch();
    Style style;
    style.timescale = "1 ps";
    const std::string text = wave::vcd(w.events(), style);
    struct Case {
        double clock_hz;
        const char* limits;
        bool violated;
    };
    for (const Case c : {Case{3e6, "hold=500,high=1200", false}, Case{1e9, "hold=500,high=1200", false},
                         Case{3e6, "hold=700", true}, Case{1e9, "hold=700", true},
                         Case{3e6, "high=1400", true}, Case{48e6, "high=1400", true}}) {
        Options o;
        o.clock_hz = c.clock_hz;
        o.link_timing = c.limits;
        const Decoded d = decode_text(text, o);
        SCOPED_TRACE(std::string(c.limits) + " at " + std::to_string(c.clock_hz));
        EXPECT_EQ(d.status, c.violated ? 1 : 0) << d.out;
        EXPECT_EQ(d.out.find("VIOLATED") != std::string::npos, c.violated) << d.out;
        EXPECT_TRUE(d.seen.faults.empty()) << d.out;
    }
}

// No latch in a whole capture is a finding (a probe on the wrong pin looks
// like a quiet board): exit 1 and a line with each line's changes.
TEST(CaptureSilent, NoLatchAtAllIsAFinding) {
    Wave w(10);
    w.bits(kFrame, 768, 700);  // 69 bits, never latched
    const Decoded d = decode_text(wave::vcd(w.events(), Style{}));
    EXPECT_EQ(d.status, 1) << d.out;
    uint64_t data_changes = 0;
    bool level = false;
    for (int k = 768; k >= 700; --k) {
        if (kFrame[static_cast<size_t>(k)] != level) ++data_changes;
        level = kFrame[static_cast<size_t>(k)];
    }
    EXPECT_NE(d.out.find("no latch in the capture: data " + std::to_string(data_changes) + " changes, sclk " +
                         std::to_string(2 * 69 - 1) + " changes, latch 0 changes"),
              std::string::npos)
        << d.out;

    Wave quiet(10);
    quiet.wait(5000);
    Style style;
    style.end = 5000;
    const Decoded q = decode_text(wave::vcd(quiet.events(), style));
    EXPECT_EQ(q.status, 1) << q.out;
    EXPECT_NE(q.out.find("no latch in the capture: data 0 changes, sclk 0 changes, latch 0 changes"),
              std::string::npos)
        << q.out;
}

// Frames past the end of the golden log are counted, not passed over.
TEST(CaptureCompare, FramesPastTheLogAreSaidNotCompared) {
    Wave w(10);
    for (int i = 0; i < 5; ++i) {
        w.frame(wave::grayscale(wave::sample_values(static_cast<uint16_t>(i))));
        w.wait(300);
    }
    std::vector<sim::outputs::FrameRecord> golden(2);
    for (size_t i = 0; i < 2; ++i) {
        golden[i].frame = i + 1;  // frames count from 1
        golden[i].kind = model::FrameKind::Grayscale;
        golden[i].gs = wave::sample_values(static_cast<uint16_t>(i));
    }
    const fs::path g = temp_path("golden-short.jsonl");
    sim::outputs::write_frame_log(g.string(), golden);
    Options o;
    o.compare = g.string();
    const Decoded d = decode_text(wave::vcd(w.events(), Style{}), o);
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("all 2 frames match\n  3 frames after the log's last were not compared"),
              std::string::npos)
        << d.out;
    fs::remove(g);
}
