// Small captures of the link for the tests: frames built from the frame rules
// (frame bit k of a grayscale frame is bit k mod 16 of channel k div 16; bit
// 768 the select bit, sent first), shifted with the firmware's bit step and
// latch sequence, and written as VCD text in the styles a reader must take.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace wave {

enum Line { kData = 0, kClock = 1, kLatch = 2 };

struct Event {
    uint64_t time;
    int line;    // -1: `raw` is written as it is
    char value;  // '0', '1', 'x', 'z'
    std::string raw = {};
};

using Frame = std::bitset<769>;

inline Frame grayscale(const std::array<uint16_t, 48>& gs) {
    Frame f;
    for (size_t k = 0; k < 768; ++k) f[k] = ((gs[k / 16] >> (k % 16)) & 1u) != 0;
    return f;  // select bit 0
}

// Channel i = a value with bits in every position somewhere in the frame.
inline std::array<uint16_t, 48> sample_values(uint16_t salt = 0) {
    std::array<uint16_t, 48> gs{};
    for (size_t i = 0; i < 48; ++i) gs[i] = static_cast<uint16_t>(i * 1361u + 7u + salt);
    return gs;
}

// The lines as the firmware drives them: the data `lead` units after the
// previous edge, each clock and latch edge `step` units after the change
// before it (steps of 3 and 10 put a simulator's trace on a 1-unit grid).
class Wave {
public:
    explicit Wave(uint64_t step = 10, uint64_t lead = 3) : step_(step), lead_(lead) {
        for (int l = 0; l < 3; ++l) events_.push_back({0, l, '0'});
        level_ = {'0', '0', '0'};
    }
    // The level a line starts the capture at.
    void start(int line, char v) {
        events_[static_cast<size_t>(line)].value = v;
        level_[static_cast<size_t>(line)] = v;
    }
    void set(int line, char v) {
        if (level_[static_cast<size_t>(line)] == v) return;
        t_ += step_;
        events_.push_back({t_, line, v});
        level_[static_cast<size_t>(line)] = v;
    }
    void bit(bool one) {
        if (level_[kData] != (one ? '1' : '0')) at(lead_, kData, one ? '1' : '0');
        set(kClock, '0');
        set(kClock, '1');
    }
    void bits(const Frame& f, int from = 768, int to = 0) {
        for (int k = from; k >= to; --k) bit(f[static_cast<size_t>(k)]);
    }
    void latch() {
        set(kClock, '0');
        set(kLatch, '1');
        set(kLatch, '0');
    }
    void frame(const Frame& f) {
        bits(f);
        latch();
    }
    void wait(uint64_t units) { t_ += units; }
    // Text written into the body here (comments, $dumpoff sections).
    void raw(const std::string& text) { events_.push_back({t_, -1, 0, text}); }
    // A change `after` units from now, keeping the step grid for what follows.
    void at(uint64_t after, int line, char v) {
        t_ += after;
        events_.push_back({t_, line, v});
        level_[static_cast<size_t>(line)] = v;
    }
    uint64_t now() const { return t_; }
    const std::vector<Event>& events() const { return events_; }
    std::vector<Event>& events() { return events_; }

private:
    uint64_t step_, lead_;
    uint64_t t_ = 0;
    std::array<char, 3> level_{};
    std::vector<Event> events_;
};

struct Style {
    std::string timescale = "1 ns";
    std::array<std::string, 3> ids{"d", "c", "l"};
    std::array<std::string, 3> names{"data", "sclk", "latch"};
    std::vector<std::string> scopes{"link"};
    bool vectors = false;      // "b1 id" instead of "1id"
    bool one_line = false;     // the changes of a time stamp on the time stamp's line
    bool dumpvars = true;      // the time-0 values inside $dumpvars ... $end
    std::string extra_header;  // inserted before $enddefinitions
    uint64_t end = 0;          // a final time stamp (0: the last event's)
};

inline std::string vcd(const std::vector<Event>& events, const Style& s) {
    std::string out = "$date today $end\n$version wave $end\n$timescale " + s.timescale + " $end\n";
    for (const auto& sc : s.scopes) out += "$scope module " + sc + " $end\n";
    for (int l = 0; l < 3; ++l) {
        out += "$var wire 1 " + s.ids[static_cast<size_t>(l)] + " " + s.names[static_cast<size_t>(l)] +
               " $end\n";
    }
    for (size_t i = 0; i < s.scopes.size(); ++i) out += "$upscope $end\n";
    out += s.extra_header;
    out += "$enddefinitions $end\n";
    auto value = [&](const Event& e) {
        const std::string& id = s.ids[static_cast<size_t>(e.line)];
        return s.vectors ? std::string("b") + e.value + " " + id : std::string(1, e.value) + id;
    };
    bool open_dump = false;
    uint64_t last = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.line < 0) {
            if (open_dump) {
                out += "\n$end";
                open_dump = false;
            }
            out += "\n" + e.raw;
            continue;
        }
        const bool new_time = i == 0 || e.time != last;
        last = e.time;
        if (new_time) {
            if (open_dump) {
                out += "\n$end";
                open_dump = false;
            }
            if (i != 0) out += "\n";
            out += "#" + std::to_string(e.time);
            if (i == 0 && s.dumpvars) {
                out += "\n$dumpvars";
                open_dump = true;
            }
        }
        out += (s.one_line && !open_dump) ? " " : "\n";
        out += value(e);
    }
    if (open_dump) out += "\n$end";
    out += "\n";
    if (s.end != 0) out += "#" + std::to_string(s.end) + "\n";
    return out;
}

}  // namespace wave
