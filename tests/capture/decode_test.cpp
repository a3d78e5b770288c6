// Captures the emulator did not write, decoded in-process: one small capture
// per format feature a reader must take, one per fault a recording can show,
// a frame cut off by the start of the capture, the chain length from the bits
// per latch, and the golden-frame comparison.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/capture/decode.h"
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
    std::string map, compare;
};

Decoded decode_text(const std::string& text, const Options& o = {}) {
    const fs::path p = temp_path("vcd");
    std::ofstream(p) << text;
    sim::capture::CliOptions copts;
    copts.decode = p.string();
    copts.map = o.map;
    sim::checks::CliOptions checks;
    checks.compare = o.compare;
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
    {"PunctuationIdentifiers", [](Style& s, auto&) { s.ids = {"!", "#", "~"}; }},
    {"LongIdentifiers", [](Style& s, auto&) { s.ids = {"$ab", "12", "<<c>>"}; }},
    {"NestedScopesAndAnotherSignal",
     [](Style& s, auto&) {
         s.scopes = {"top", "board", "port3"};
         s.extra_header = "$scope module cpu $end\n$var wire 8 q bus $end\n$var wire 1 r dataready $end\n$upscope $end\n";
     },
     1e9, 1, "lines: data top.board.port3.data"},
    {"NamesInAnyCase", [](Style& s, auto&) { s.names = {"DATA", "SClk", "Latch"}; }},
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
        e.push_back({t, 1, '0'});  // clock falls ...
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
    int drivers_given;  // 0: inferred
    int sections;       // 769-bit sections before each latch
    bool partial_first; // the capture starts inside the first chain frame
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
    auto section = [](int frame, int driver) { return wave::sample_values(static_cast<uint16_t>(100 * frame + driver)); };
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
    EXPECT_NE(d.out.find("chain: " + std::to_string(c.drivers_seen) + (c.drivers_seen == 1 ? " driver" : " drivers")),
              std::string::npos)
        << d.out;
    for (int frame = 0; frame < 2; ++frame) {
        const model::Latch& l = d.seen.latches[static_cast<size_t>(frame)];
        ASSERT_EQ(l.drivers.size(), static_cast<size_t>(c.drivers_seen));
        for (int k = 1; k <= c.drivers_seen; ++k) {
            EXPECT_EQ(l.drivers[static_cast<size_t>(k - 1)].gs, section(frame, k)) << "frame " << frame << " driver " << k;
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
        golden[i].frame = i;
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
    EXPECT_NE(d.out.find("frame 1 at cycle " + std::to_string(two.latch2)), std::string::npos) << d.out;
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
