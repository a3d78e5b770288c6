// The VCD link trace (read by a small strict VCD reader), the frame log (read
// back by its reader and by nlohmann-json), and the live view's text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/outputs/error.h"
#include "sim/outputs/frame_log.h"
#include "sim/outputs/sinks.h"
#include "tests/outputs/support.h"

using namespace outtest;

namespace {

// Wire calls begin with only the driver count set, so the clock rate reaches a sink through the
// RunInfo built here and passed to its constructor.
sim::core::RunInfo run(int drivers, double clock_hz) {
    sim::core::RunInfo info;
    info.image = "test.elf";
    info.drivers = drivers;
    info.clock_hz = clock_hz;
    return info;
}

// A file that cannot be opened gives an empty string, which parse_vcd then reports as a missing
// $enddefinitions.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- a small strict VCD reader -------------------------------------------------

struct Change {
    // In the units of the trace's timescale, not in clock cycles.
    uint64_t time;
    std::string name;
    uint64_t value;
};

// Changes are stored under the variable's name, already resolved from its id, so tests need not
// know which ids the writer picked. last_time also covers a final time step that has no changes
// after it.
struct Vcd {
    std::string timescale;
    std::map<std::string, std::pair<std::string, int>> vars;  // id -> (name, width; 0 for a real)
    std::vector<Change> changes;                              // after $enddefinitions, in order
    uint64_t last_time = 0;
};

// Follows the grammar: declaration commands up to $enddefinitions, then time
// steps (strictly increasing), $dumpvars ... $end, scalar changes "0x" / "1x"
// of one-bit wires, vector changes "b101 x" of wider ones and real changes
// "r12 x" of real variables, of declared identifiers only. Fails the test on
// anything else.
Vcd parse_vcd(const std::string& text) {
    Vcd v;
    std::istringstream in(text);
    std::string tok;
    bool defs = true, have_time = false;
    int scopes = 0;
    // Reads into the shared tok, so after a closed command tok is "$end"; if the input runs out
    // first it is something else and the check below fails.
    auto rest_until_end = [&]() {
        std::vector<std::string> words;
        while (in >> tok && tok != "$end") words.push_back(tok);
        EXPECT_EQ(tok, "$end") << "command not closed";
        return words;
    };
    while (in >> tok) {
        if (defs) {
            if (tok == "$enddefinitions") {
                rest_until_end();
                defs = false;
                EXPECT_EQ(scopes, 0) << "unbalanced $scope";
            } else if (tok == "$timescale") {
                const auto w = rest_until_end();
                // Words are joined by single spaces, so "1 ns" matches a test's expected text
                // while "1ns" would not.
                for (const auto& s : w) v.timescale += (v.timescale.empty() ? "" : " ") + s;
            } else if (tok == "$var") {
                const auto w = rest_until_end();
                // Exactly four words are accepted, so a name followed by a separate bit range
                // fails the test.
                EXPECT_EQ(w.size(), 4u) << "$var needs type, width, id, name";
                if (w.size() == 4) {
                    EXPECT_TRUE(w[0] == "wire" || w[0] == "reg" || (w[0] == "real" && w[1] == "64")) << w[0];
                    EXPECT_EQ(v.vars.count(w[2]), 0u) << "duplicate id " << w[2];
                    // Width 0 marks a real variable, whatever width its declaration gives; the
                    // checks on value changes below rely on it.
                    v.vars[w[2]] = {w[3], w[0] == "real" ? 0 : std::stoi(w[1])};
                }
            } else if (tok == "$scope") {
                EXPECT_EQ(rest_until_end().size(), 2u);
                ++scopes;
            } else if (tok == "$upscope") {
                rest_until_end();
                --scopes;
            } else if (tok == "$date" || tok == "$version" || tok == "$comment") {
                rest_until_end();
            } else {
                ADD_FAILURE() << "unexpected token in the header: " << tok;
                return v;
            }
            continue;
        }
        // The dump markers are skipped and the values between them are stored like other changes,
        // so an initial value appears as the first change of its variable.
        if (tok == "$dumpvars" || tok == "$end") continue;
        if (tok[0] == '#') {
            const uint64_t t = std::stoull(tok.substr(1));
            if (have_time) {
                // Strictly greater: changes at the same moment must share one time step, and a
                // repeated step fails.
                EXPECT_GT(t, v.last_time) << "time steps must increase";
            }
            v.last_time = t;
            have_time = true;
            continue;
        }
        EXPECT_TRUE(have_time) << "value change before the first time step";
        std::string id, name;
        uint64_t value = 0;
        // Vector and real changes have the id as a separate word, while a scalar has it attached:
        // "b101 x" gives 5 for x and "1x" gives 1 for x.
        if (tok[0] == 'b' || tok[0] == 'r') {
            std::string id2;
            in >> id2;
            id = id2;
            // Conversion stops at the first character that is not a digit of the base, so a real
            // such as "r12.5" would be stored as 12.
            value = std::stoull(tok.substr(1), nullptr, tok[0] == 'b' ? 2 : 10);
        } else if (tok[0] == '0' || tok[0] == '1') {
            id = tok.substr(1);
            value = tok[0] == '1';
        } else {
            ADD_FAILURE() << "unexpected token: " << tok;
            return v;
        }
        const auto it = v.vars.find(id);
        if (it == v.vars.end()) {
            ADD_FAILURE() << "undeclared id " << id;
            return v;
        }
        // A one-bit wire has to use the scalar form and a wider one the vector form; real
        // variables, with width 0, must use neither.
        EXPECT_EQ(tok[0] == 'b', it->second.second > 1) << "scalar and vector changes must match the width";
        EXPECT_EQ(tok[0] == 'r', it->second.second == 0) << "real changes only for real variables";
        v.changes.push_back({v.last_time, it->second.first, value});
    }
    EXPECT_FALSE(defs) << "no $enddefinitions";
    return v;
}

struct Pulses {
    std::vector<uint64_t> edges_per_frame;  // rising sclk edges before each latch pulse
    std::vector<uint64_t> latch_rise;       // times of the latch's rising edges
};

// A name not seen before starts at level 0, so a first value of 1 counts as a rising edge. The
// edge count restarts at each latch, and edges after the last latch are left out of the result.
Pulses count_pulses(const Vcd& v) {
    Pulses p;
    std::map<std::string, uint64_t> level;
    uint64_t edges = 0;
    for (const Change& c : v.changes) {
        const uint64_t before = level[c.name];
        level[c.name] = c.value;
        // Comparing with the previous level keeps a repeated 1 from counting twice.
        if (c.name == "sclk" && before == 0 && c.value == 1) ++edges;
        if (c.name == "latch" && before == 0 && c.value == 1) {
            p.edges_per_frame.push_back(edges);
            p.latch_rise.push_back(c.time);
            edges = 0;
        }
    }
    return p;
}

// ---- VCD ---------------------------------------------------------------------

struct VcdCase {
    int drivers;
    double clock_hz;
    const char* timescale;
    // The length of one clock cycle in timescale units: at 48 MHz a cycle lasts 20.83 ns, which is
    // 208.3 units of 100 ps, or 1e4 / 48.
    double units_per_cycle;
};

// The plain TESTs named VcdTrace further down do not use this fixture; googletest puts the
// parameterised ones under the prefix Clocks/, so the two groups stay separate suites.
class VcdTrace : public ::testing::TestWithParam<VcdCase> {};

// Sends one control and two grayscale frames and checks the trace against the times the Wire
// recorded. The edge count must be the same for both kinds of frame, since each has 769 bits per
// driver.
TEST_P(VcdTrace, ClockEdgesPerFrameLatchPulsesAndTimescale) {
    const VcdCase& c = GetParam();
    ScratchDir dir;
    {
        // Declared before the Wire, which keeps only a pointer to it, so the sink outlives its
        // user.
        sim::outputs::VcdSink sink(dir.file("l.vcd"), run(c.drivers, c.clock_hz), false);
        Wire w(c.drivers, {&sink});
        std::vector<model::ControlFields> ctl(static_cast<size_t>(c.drivers));
        for (auto& f : ctl) f.write_code = model::kDriverWriteCode;
        w.send_control(ctl);
        // An idle gap without line changes, which makes the latches unevenly spaced; a trace that
        // dropped waiting time would show the later latches too early.
        w.wait(1000);
        w.send_gs(std::vector<Gs>(static_cast<size_t>(c.drivers), all_leds(0x1234, 0xFFFF, 0)));
        w.send_gs(std::vector<Gs>(static_cast<size_t>(c.drivers), Gs{}));
        // The file is read while the sink is still alive, so the test passes only if the whole
        // trace is on disk once end() has returned.
        w.end();
        // The latches in the trace are at the times they were driven.
        const Vcd v = parse_vcd(slurp(dir.file("l.vcd")));
        EXPECT_EQ(v.timescale, c.timescale);
        const Pulses p = count_pulses(v);
        const uint64_t per_frame = 769u * static_cast<uint64_t>(c.drivers);
        EXPECT_EQ(p.edges_per_frame, (std::vector<uint64_t>{per_frame, per_frame, per_frame}));
        ASSERT_EQ(p.latch_rise.size(), 3u);
        // The expected time is rounded from the absolute cycle, so rounding errors must not add up
        // over the trace. With one driver at 3 MHz the first latch at cycle 12314 falls at
        // 4104666.67 ns and is expected at 4104667.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(p.latch_rise[i], static_cast<uint64_t>(std::llround(
                                           static_cast<double>(w.latch_times()[i]) * c.units_per_cycle)));
        // No time passes after the last latch pulse, so now() is the time of its falling edge, 6
        // cycles after the last recorded rise.
        EXPECT_EQ(v.last_time,
                  static_cast<uint64_t>(std::llround(static_cast<double>(w.now()) * c.units_per_cycle)));
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, VcdTrace,
                         ::testing::Values(VcdCase{1, 3e6, "1 ns", 1000.0 / 3},  // the default clock
                                           VcdCase{4, 3e6, "1 ns",
                                                   1000.0 / 3},         // chain: 3076 edges per latch
                                           VcdCase{1, 1e6, "1 us", 1},  // whole microseconds
                                           VcdCase{1, 48e6, "100 ps", 1e4 / 48}),
                         [](const auto& info) {
                             // googletest allows only letters, digits and underscores here and
                             // needs each name to be unique; the clock in whole MHz gives names
                             // such as 4_drivers_at_3MHz.
                             return std::to_string(info.param.drivers) + "_drivers_at_" +
                                    std::to_string(static_cast<int>(info.param.clock_hz / 1e6)) + "MHz";
                         });

TEST(VcdTrace, FrameMarkersCountLatchedFrames) {
    ScratchDir dir;
    // At 1 MHz a cycle is one microsecond and the trace counts in microseconds, so its times can
    // be compared with latch_times() without conversion.
    sim::outputs::VcdSink sink(dir.file("m.vcd"), run(1, 1e6), true);
    Wire w(1, {&sink});
    w.effect(3);
    w.send_gs({Gs{}});
    w.effect(4);
    w.send_gs({Gs{}});
    w.end();
    const Vcd v = parse_vcd(slurp(dir.file("m.vcd")));
    std::vector<std::pair<uint64_t, uint64_t>> frames, effects;
    for (const Change& c : v.changes) {
        if (c.name == "frame") frames.emplace_back(c.time, c.value);
        if (c.name == "effect") effects.emplace_back(c.time, c.value);
    }
    // The marker starts at 0 and steps at the rising edge of each latch, so it holds the number of
    // frames latched so far.
    EXPECT_EQ(frames, (std::vector<std::pair<uint64_t, uint64_t>>{
                          {0, 0}, {w.latch_times()[0], 1}, {w.latch_times()[1], 2}}));
    // The first entry is the value written at the start of the trace; only the two that the test
    // sets are checked.
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_EQ(effects[1].second, 3u);
    EXPECT_EQ(effects[2].second, 4u);
}

TEST(VcdTrace, FrameLimitEndsTheTraceAfterThatLatch) {
    ScratchDir dir;
    // The last argument is the number of frames after which the trace stops.
    sim::outputs::VcdSink sink(dir.file("f.vcd"), run(1, 1e6), false, 1);
    Wire w(1, {&sink});
    w.send_gs({Gs{}});
    // This second frame is driven in full but must leave nothing in the file; otherwise
    // count_pulses would return two entries.
    w.send_gs({all_leds(1, 1, 1)});
    w.end();
    const Vcd v = parse_vcd(slurp(dir.file("f.vcd")));
    const Pulses p = count_pulses(v);
    EXPECT_EQ(p.edges_per_frame, (std::vector<uint64_t>{769}));
    ASSERT_FALSE(v.changes.empty());
    EXPECT_EQ(v.changes.back().name, "latch");  // the latch pulse ends, low
    EXPECT_EQ(v.changes.back().value, 0u);
}

// ---- frame log -----------------------------------------------------------------

class FrameLog : public ::testing::TestWithParam<sim::outputs::FrameLogSink::Format> {};

TEST_P(FrameLog, OneRecordPerLatchAndDriverReadsBackAsSent) {
    const auto format = GetParam();
    // The reader is given no format and goes by the file's extension, so the extension has to
    // match the format under test.
    const bool csv = format == sim::outputs::FrameLogSink::Format::Csv;
    ScratchDir dir;
    const std::string path = dir.file(csv ? "f.csv" : "f.jsonl");
    const double hz = 3e6;
    std::vector<model::ControlFields> ctl(4);
    // The values differ from driver to driver, so sections stored under the wrong driver would
    // show. BC and DC stay within 7 bits and MC within 3, the widths send_control transmits; for d
    // = 3 the first BC is 63.
    for (size_t d = 0; d < 4; ++d) {
        ctl[d].LSDVLT = ctl[d].RFRESH = ctl[d].TMGRST = ctl[d].DSPRPT = true;
        ctl[d].BC = {static_cast<uint8_t>(15 + 16 * d), 1, 127};
        ctl[d].MC = {3, 0, 7};
        for (size_t i = 0; i < 48; ++i) ctl[d].DC[i] = static_cast<uint8_t>((i * 5 + d) & 0x7F);
        ctl[d].write_code = model::kDriverWriteCode;
    }
    std::vector<Gs> gs(4);
    // The largest value is 47 * 1365 + 3 * 7 = 64176, so nothing wraps in 16 bits, and all 192
    // values differ because the driver's share stays below 1365.
    for (size_t d = 0; d < 4; ++d)
        for (size_t i = 0; i < 48; ++i) gs[d][i] = static_cast<uint16_t>(i * 1365 + d * 7);
    std::vector<uint64_t> times;
    {
        // The inner block destroys the sink before the log is read back, which closes its output.
        sim::outputs::FrameLogSink sink(path, run(4, hz), format);
        Wire w(4, {&sink});
        w.send_control(ctl);
        w.effect(0);
        w.send_gs(gs);
        // A frame the drivers ignore: select bit 1 with a wrong write code.
        auto bad = ctl;
        for (auto& c : bad) c.write_code = 0x11;
        w.effect(7);
        w.send_control(bad);
        w.end();
        // Copied out because the Wire ends with this block while the checks below still need the
        // times.
        times = w.latch_times();
    }
    const std::vector<sim::outputs::FrameRecord> got = sim::outputs::read_frame_log(path);
    // Three latches with four drivers each; the ignored frame is logged too.
    ASSERT_EQ(got.size(), 12u);
    for (size_t i = 0; i < got.size(); ++i) {
        const sim::outputs::FrameRecord& r = got[i];
        // Records are ordered by latch and then by driver: record 6 is latch 1, d 2, which the log
        // calls frame 2, driver 3.
        const size_t latch = i / 4, d = i % 4;
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(r.frame, latch + 1);  // frame N is the N-th latch
        EXPECT_EQ(r.driver, static_cast<int>(d) + 1);
        EXPECT_EQ(r.cycle, times[latch]);
        // The comparison allows only a few units in the last place, so the log has to keep nearly
        // all the digits of a double. The first latch, at cycle 49226, is 16.40867 ms.
        EXPECT_DOUBLE_EQ(r.ms, static_cast<double>(times[latch]) * 1000.0 / hz);
        // The control frame was sent before any call to effect(), so it carries the Wire's initial
        // 0.
        EXPECT_EQ(r.effect, latch == 2 ? 7 : 0);
        if (latch == 0) {
            EXPECT_EQ(r.kind, model::FrameKind::Control);
            EXPECT_EQ(r.ctl, ctl[d]);
        } else if (latch == 1) {
            EXPECT_EQ(r.kind, model::FrameKind::Grayscale);
            EXPECT_EQ(r.gs, gs[d]);
        } else {
            // Only the kind is checked for an ignored frame, not the fields that were sent.
            EXPECT_EQ(r.kind, model::FrameKind::Ignored);
        }
    }
    if (!csv) {
        // Each line is a JSON object of its own with the documented keys.
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j.at("kind"), "control");
        EXPECT_EQ(j.at("BC").size(), 3u);
        EXPECT_EQ(j.at("DC").size(), 48u);
        EXPECT_EQ(j.at("write_code"), model::kDriverWriteCode);
        std::getline(in, line);
        std::getline(in, line);
        std::getline(in, line);
        std::getline(in, line);
        const auto g = nlohmann::json::parse(line);
        EXPECT_EQ(g.at("kind"), "grayscale");
        EXPECT_EQ(g.at("gs").at(47), gs[0][47]);
        // A record holds only the fields of its own kind.
        EXPECT_FALSE(g.contains("DC"));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameLog,
                         ::testing::Values(sim::outputs::FrameLogSink::Format::JsonLines,
                                           sim::outputs::FrameLogSink::Format::Csv),
                         [](const auto& info) {
                             return info.param == sim::outputs::FrameLogSink::Format::Csv
                                        ? std::string("Csv")
                                        : std::string("JsonLines");
                         });

// Golden logs are written from expected records; they read back the same.
TEST(FrameLogWriter, RecordsRoundTripInBothFormats) {
    ScratchDir dir;
    // One record of each kind in a single file, so the CSV columns have to serve all three. Fields
    // not set here keep their defaults and must survive the round trip as well.
    std::vector<sim::outputs::FrameRecord> records(3);
    records[0].kind = model::FrameKind::Control;
    records[0].ctl.BC = {15, 31, 127};
    records[0].ctl.DC.fill(127);
    records[0].ctl.write_code = 0x96;
    records[0].ctl.ESPWM = true;
    records[1].frame = 1;
    records[1].cycle = 123456789;
    // This is 41152.263 ms, which a stream's default six digits would cut to 41152.3.
    records[1].ms = 123456789 / 3e3;
    records[1].kind = model::FrameKind::Grayscale;
    records[1].effect = 13;
    records[1].gs = all_leds(65535, 1, 0);
    records[2].frame = 2;
    records[2].driver = 4;
    records[2].kind = model::FrameKind::Ignored;
    // The extension selects the format for writing as well as for reading.
    for (const char* name : {"g.jsonl", "g.csv"}) {
        sim::outputs::write_frame_log(dir.file(name), records);
        EXPECT_EQ(sim::outputs::read_frame_log(dir.file(name)), records) << name;
    }
    EXPECT_THROW(sim::outputs::write_frame_log(dir.file("g.txt"), records), sim::outputs::OutputError);
    // Only the two good logs exist, so the refused name must not leave an empty file behind.
    EXPECT_EQ(dir.entries().size(), 2u);
}

struct BadLog {
    const char* name;
    const char* file;
    const char* text;  // nullptr: no such file
    const char* says;  // part of the message
};

// Each case writes a broken log and looks for a fragment of the error message, so the wording
// around that fragment can change freely.
class FrameLogReader : public ::testing::TestWithParam<BadLog> {};

TEST_P(FrameLogReader, MalformedLogNamesFileAndLine) {
    const BadLog& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file(c.file);
    // An empty text still creates an empty file; only nullptr leaves the path missing.
    if (c.text) {
        // The stream closes at the end of this block, so the text is on disk before the reader
        // opens the file.
        std::ofstream out(path);
        out << c.text;
    }
    // The message has to be inspected, so the error is caught here instead of with EXPECT_THROW.
    // An exception of another type passes through and googletest reports it as a failure.
    try {
        sim::outputs::read_frame_log(path);
        FAIL() << "no error";
    } catch (const sim::outputs::OutputError& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
}

const char* kGood =
    R"({"frame":1,"driver":1,"cycle":30,"ms":0.01,"kind":"grayscale","effect":0,"gs":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"
    "\n";

// Line numbers in the messages start at 1. The value 65536 is one more than a 16-bit channel can
// hold, and the message must name the element as gs[0]. The extension case needs no content, as
// the name alone is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLogReader,
    ::testing::Values(
        BadLog{"not_json", "a.jsonl", "{oops\n", "a.jsonl:1:"},
        BadLog{
            "value_out_of_range", "a.jsonl",
            R"({"frame":1,"driver":1,"cycle":30,"ms":0.01,"kind":"grayscale","effect":0,"gs":[65536,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})",
            "gs[0]"},
        BadLog{"short_gs", "a.jsonl",
               R"({"frame":1,"driver":1,"cycle":30,"ms":0.01,"kind":"grayscale","effect":0,"gs":[1,2]})",
               "48 values"},
        BadLog{"unknown_kind", "a.jsonl",
               R"({"frame":1,"driver":1,"cycle":30,"ms":0.01,"kind":"blue","effect":0})", "kind"},
        BadLog{"csv_header", "a.csv", "frame,driver\n", "a.csv:1:"},
        BadLog{"extension", "a.txt", "", "unknown extension"},
        BadLog{"missing", "nothere.jsonl", nullptr, "cannot read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameLogReader, MalformedSecondLineIsNamed) {
    ScratchDir dir;
    const std::string path = dir.file("b.jsonl");
    {
        std::ofstream out(path);
        // The second record lacks several keys; the expected message names 'frame' as the missing
        // one.
        out << kGood << R"({"driver":1})"
            << "\n";
    }
    try {
        sim::outputs::read_frame_log(path);
        FAIL() << "no error";
    } catch (const sim::outputs::OutputError& e) {
        EXPECT_NE(std::string(e.what()).find("b.jsonl:2: missing 'frame'"), std::string::npos) << e.what();
    }
}

// ---- live view --------------------------------------------------------------------

struct Captured {
    // data and size must be declared before file: members are initialised in that order, and
    // open_memstream stores through their addresses. The stream keeps those addresses, so the
    // object must not be copied or moved.
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    // Closing comes first because it may still update data; the buffer then belongs to the caller
    // and is released with free.
    ~Captured() {
        if (file) std::fclose(file);
        std::free(data);
    }
    std::string text() {
        // data and size are valid only after a flush or close. The result is a copy, so later
        // output does not change it.
        std::fflush(file);
        return std::string(data, size);
    }
};

// Drives the sink directly with a ready latch, without a Wire, in the order a run would use:
// begin, effect, latch, end.
TEST(LiveView, PlainTextWhenNotATerminal) {
    Captured out;
    sim::outputs::LiveSink sink(run(1, 3e6), 1, false, out.file, false);
    sink.begin(run(1, 3e6));
    sink.effect(0, 2);
    // Cycle 3000000 at 3 MHz is the 1.000 s looked for below, and latch index 0 is shown as frame
    // 1.
    sink.latch(gs_latch(0, 3000000, {one_led(0, 65535, 0, 0)}), 2);
    sink.end(6000000);
    const std::string t = out.text();
    EXPECT_EQ(t.find('\x1b'), std::string::npos) << "no escape codes in plain text";
    EXPECT_NE(t.find("\nframe 1  effect  2"), std::string::npos) << "the run's first latch is frame 1: " << t;
    EXPECT_NE(t.find("effect  2"), std::string::npos) << t;
    EXPECT_NE(t.find("1.000 s"), std::string::npos) << t;
    // LED 0 at full 16-bit red appears as the 8-bit value ff0000, followed by the dark LED 1.
    EXPECT_NE(t.find("ff0000 000000"), std::string::npos) << t;
}

TEST(LiveView, TerminalCellsInTrueColourRedrawnInPlace) {
    Captured out;
    const auto info = run(4, 3e6);
    // At a speed of 1e6 pacing costs almost no real time; the status line prints it as 1e+06x.
    sim::outputs::LiveSink sink(info, 1e6, false, out.file, true);
    sink.begin(info);
    // Red on the first driver and white on the fourth, with dark ones between, so the order of the
    // two colours in the output shows the order of the rows. Cycle 30 is 10 microseconds, shown as
    // 0.000 s.
    sink.latch(gs_latch(0, 30, {one_led(0, 65535, 0, 0), Gs{}, Gs{}, one_led(0, 65535, 65535, 65535)}), 1);
    sink.end(60);
    const std::string t = out.text();
    EXPECT_NE(t.find("\x1b[48;2;255;0;0m"), std::string::npos);
    EXPECT_NE(t.find("\x1b[48;2;255;255;255m"), std::string::npos);
    EXPECT_LT(t.find("\x1b[48;2;255;0;0m"), t.find("\x1b[48;2;255;255;255m")) << "driver 1 drawn first";
    // Moving up four lines takes the cursor from the fifth line back to the first.
    EXPECT_NE(t.find("\x1b[4A"), std::string::npos)
        << "four driver lines and the status line redrawn in place";
    EXPECT_NE(t.find("effect  1      0.000 s  key_flag -  speed 1e+06x"), std::string::npos) << t;
    EXPECT_NE(t.find("\x1b[?25h"), std::string::npos) << "cursor shown again at the end";
}

// At speed 1 a run of 0.1 s emulated time takes at least 0.1 s of real time.
TEST(LiveView, PacedAtRealTime) {
    Captured out;
    const auto info = run(1, 1e6);
    sim::outputs::LiveSink sink(info, 1, false, out.file, true);
    // Taken before begin() from a clock that never runs backwards. The latches lie at 50 ms and
    // 100 ms of emulated time; only a lower bound is checked, since a loaded machine can take
    // longer.
    const auto start = std::chrono::steady_clock::now();
    sink.begin(info);
    sink.latch(gs_latch(0, 50000, {Gs{}}), 1);
    sink.latch(gs_latch(1, 100000, {Gs{}}), 1);
    sink.end(100000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

}  // namespace
