#include <charconv>
#include <cmath>
#include <ctime>
#include <string>

#include "model/link.h"
#include "sim/outputs/error.h"
#include "sim/outputs/sinks.h"

namespace sim::outputs {

namespace {

// Identifier codes: plain letters, so that no reader can take one for a
// keyword ('$'), a time step ('#') or a value.
constexpr char kIdData = 'D', kIdClock = 'C', kIdLatch = 'L', kIdFrame = 'F', kIdEffect = 'E';

struct Unit {
    int multiplier;  // 1, 10 or 100
    const char* name;
    double seconds;  // of one unit
};

// The coarsest VCD time unit in which one cycle is a whole number of units,
// or failing that at least 100 units (so rounding moves an edge by at most
// 0.5 % of a cycle): 1 us at 1 MHz, 1 ns at 3 MHz, 100 ps at 48 MHz.
Unit unit_for(double clock_hz) {
    static constexpr const char* kNames[] = {"s", "ms", "us", "ns", "ps", "fs"};
    const double period = 1.0 / clock_hz;
    Unit last{1, "fs", 1e-15};
    for (int e = 0; e < 6; ++e)
        for (int m : {100, 10, 1}) {
            const Unit u{m, kNames[e], m * std::pow(10.0, -3.0 * e)};
            const double n = period / u.seconds;
            if (n >= 1 && std::abs(n - std::round(n)) < 1e-9 * n) return u;
            if (n >= 100) return u;
            last = u;
        }
    return last;
}

}  // namespace

VcdSink::VcdSink(const std::string& path, const core::RunInfo& info, bool frame_markers, uint64_t frame_limit)
    : file_(path), markers_(frame_markers), frame_limit_(frame_limit) {
    const Unit unit = unit_for(info.clock_hz);
    units_per_cycle_ = 1.0 / info.clock_hz / unit.seconds;
    timescale_ = std::to_string(unit.multiplier) + " " + unit.name;
    std::FILE* f = file_.get();
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(f, "$date %s $end\n", date);
    std::string image = info.image;  // no '$' inside a command, so no stray "$end"
    for (char& c : image)
        if (c == '$') c = '_';
    std::fprintf(f, "$version ledsim %s $end\n", image.c_str());
    std::fprintf(f, "$comment processor clock %.0f Hz, one cycle = %.9g x %s $end\n", info.clock_hz,
                 units_per_cycle_, timescale_.c_str());
    std::fprintf(f, "$timescale %s $end\n", timescale_.c_str());
    std::fprintf(f, "$scope module link $end\n");
    std::fprintf(f, "$var wire 1 %c data $end\n", kIdData);
    std::fprintf(f, "$var wire 1 %c sclk $end\n", kIdClock);
    std::fprintf(f, "$var wire 1 %c latch $end\n", kIdLatch);
    if (markers_) {
        // Numbers as real variables: viewers show them in decimal, and
        // readers that take only one-bit signals (sigrok's) step over them.
        std::fprintf(f, "$var real 64 %c frame $end\n", kIdFrame);
        std::fprintf(f, "$var real 64 %c effect $end\n", kIdEffect);
    }
    const uint8_t at = info.lines_at_start;
    lines_ = at;  // changes are written against the lines as they start
    std::fprintf(f, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n%c%c\n%c%c\n%c%c\n",
                 (at & model::kLineData) != 0 ? '1' : '0', kIdData, (at & model::kLineClock) != 0 ? '1' : '0',
                 kIdClock, (at & model::kLineLatch) != 0 ? '1' : '0', kIdLatch);
    if (markers_) {
        put_integer(kIdFrame, 0);
        put_integer(kIdEffect, 0);
    }
    std::fputs("$end\n", f);
}

// Starts a new time step if `cycle` is later than the last one written.
void VcdSink::stamp(uint64_t cycle) {
    const auto t = static_cast<uint64_t>(std::llround(static_cast<double>(cycle) * units_per_cycle_));
    if (t <= last_time_) return;
    last_time_ = t;
    char buf[32];
    buf[0] = '#';
    char* p = std::to_chars(buf + 1, buf + sizeof buf - 1, t).ptr;
    *p++ = '\n';
    std::fwrite(buf, 1, static_cast<size_t>(p - buf), file_.get());
}

void VcdSink::put_integer(char id, uint64_t value) {
    char buf[80];
    buf[0] = 'r';
    char* p = std::to_chars(buf + 1, buf + 70, value).ptr;
    *p++ = ' ';
    *p++ = id;
    *p++ = '\n';
    std::fwrite(buf, 1, static_cast<size_t>(p - buf), file_.get());
}

void VcdSink::lines(uint64_t cycle, uint8_t lines) {
    if (done()) return;
    const uint8_t changed =
        static_cast<uint8_t>((lines ^ lines_) & (model::kLineData | model::kLineClock | model::kLineLatch));
    if (!changed) return;
    stamp(cycle);
    char buf[12];
    size_t n = 0;
    auto put = [&](uint8_t mask, char id) {
        if (!(changed & mask)) return;
        buf[n++] = (lines & mask) ? '1' : '0';
        buf[n++] = id;
        buf[n++] = '\n';
    };
    put(model::kLineData, kIdData);
    put(model::kLineClock, kIdClock);
    put(model::kLineLatch, kIdLatch);
    std::fwrite(buf, 1, n, file_.get());
    lines_ = lines;
}

void VcdSink::latch(const model::Latch& latch, int effect) {
    if (frame_limit_ && frames_ >= frame_limit_) return;
    ++frames_;
    if (!markers_) return;
    stamp(latch.time);
    put_integer(kIdFrame, latch.index + 1);
    if (effect != effect_) {
        effect_ = effect;
        put_integer(kIdEffect, static_cast<uint64_t>(effect));
    }
}

void VcdSink::effect(uint64_t cycle, int effect) {
    if (!markers_ || effect == effect_ || done()) return;
    effect_ = effect;
    stamp(cycle);
    put_integer(kIdEffect, static_cast<uint64_t>(effect));
}

void VcdSink::end(uint64_t cycle) {
    if (file_.committed()) return;
    // The trace lasts until the end of the run, or until the last latch kept.
    if (!done()) stamp(cycle);
    file_.commit();
}

}  // namespace sim::outputs
