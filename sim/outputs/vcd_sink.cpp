#include <charconv>
#include <cmath>
#include <ctime>

#include "sim/outputs/error.h"
#include "sim/outputs/sinks.h"

namespace sim {

namespace {

constexpr char kIdData = '!', kIdClock = '"', kIdLatch = '#', kIdFrame = '$', kIdEffect = '%';

}  // namespace

VcdSink::VcdSink(const std::string& path, const RunInfo& info, bool frame_markers)
    : file_(path), markers_(frame_markers) {
    const bool ps = info.clock_hz > 1e9;
    units_per_cycle_ = (ps ? 1e12 : 1e9) / info.clock_hz;
    std::FILE* f = file_.get();
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(f, "$date %s $end\n", date);
    std::fprintf(f, "$version ledsim %s $end\n", info.image.c_str());
    std::fprintf(f, "$comment processor clock %.0f Hz, one cycle = %.6g %s $end\n", info.clock_hz, units_per_cycle_,
                 ps ? "ps" : "ns");
    std::fprintf(f, "$timescale 1 %s $end\n", ps ? "ps" : "ns");
    std::fprintf(f, "$scope module link $end\n");
    std::fprintf(f, "$var wire 1 %c data $end\n", kIdData);
    std::fprintf(f, "$var wire 1 %c sclk $end\n", kIdClock);
    std::fprintf(f, "$var wire 1 %c latch $end\n", kIdLatch);
    if (markers_) {
        std::fprintf(f, "$var integer 32 %c frame $end\n", kIdFrame);
        std::fprintf(f, "$var integer 8 %c effect $end\n", kIdEffect);
    }
    std::fprintf(f, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n0%c\n0%c\n0%c\n", kIdData, kIdClock,
                 kIdLatch);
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
    buf[0] = 'b';
    char* p = std::to_chars(buf + 1, buf + 70, value, 2).ptr;
    *p++ = ' ';
    *p++ = id;
    *p++ = '\n';
    std::fwrite(buf, 1, static_cast<size_t>(p - buf), file_.get());
}

void VcdSink::lines(uint64_t cycle, uint8_t lines) {
    const uint8_t changed = static_cast<uint8_t>((lines ^ lines_) & (model::kLineData | model::kLineClock | model::kLineLatch));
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
    if (!markers_) return;
    stamp(latch.time);
    put_integer(kIdFrame, latch.index + 1);
    if (effect != effect_) {
        effect_ = effect;
        put_integer(kIdEffect, static_cast<uint64_t>(effect));
    }
}

void VcdSink::effect(uint64_t cycle, int effect) {
    if (!markers_ || effect == effect_) return;
    effect_ = effect;
    stamp(cycle);
    put_integer(kIdEffect, static_cast<uint64_t>(effect));
}

void VcdSink::end(uint64_t cycle) {
    if (file_.committed()) return;
    stamp(cycle);  // the trace lasts until the end of the run
    file_.commit();
}

}  // namespace sim
