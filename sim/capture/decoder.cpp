// The capture decoder: line lookup, the chain length from the first latches,
// and the changes fed to the link observer in the order the protocol intends.
#include "sim/capture/decoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>

namespace sim::capture {

namespace {

constexpr const char* kLineNames[3] = {"data", "sclk", "latch"};
constexpr uint8_t kMasks[3] = {model::kLineData, model::kLineClock, model::kLineLatch};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool defined(char v) { return v == kValue0 || v == kValue1; }

}  // namespace

std::array<size_t, 3> find_lines(const Header& header, const std::string& map, const std::string& file) {
    std::array<std::string, 3> wanted{"data", "sclk", "latch"};
    std::array<bool, 3> mapped{};
    size_t p = 0;
    while (p < map.size()) {
        const size_t comma = std::min(map.find(',', p), map.size());
        const std::string item = map.substr(p, comma - p);
        p = comma + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) {
            throw std::invalid_argument("--map: '" + item +
                                        "' is not LINE=NAME (LINE is data, sclk or latch)");
        }
        const std::string key = item.substr(0, eq);
        int k = -1;
        for (int i = 0; i < 3; ++i)
            if (key == kLineNames[i]) k = i;
        if (k < 0) throw std::invalid_argument("--map: unknown line '" + key + "' (data, sclk or latch)");
        if (mapped[static_cast<size_t>(k)]) throw std::invalid_argument("--map: " + key + " is given twice");
        mapped[static_cast<size_t>(k)] = true;
        wanted[static_cast<size_t>(k)] = item.substr(eq + 1);
    }
    std::array<size_t, 3> found{};
    for (size_t k = 0; k < 3; ++k) {
        const std::string w = lower(wanted[k]);
        std::vector<size_t> hits;
        for (size_t i = 0; i < header.signals.size(); ++i) {
            const Signal& s = header.signals[i];
            const std::string name = lower(s.name);
            if (name == w || name + s.index == w || lower(s.path()) == w || lower(s.path() + s.index) == w) {
                // Two declarations of one identifier are one signal.
                if (std::none_of(hits.begin(), hits.end(),
                                 [&](size_t h) { return header.signals[h].id == s.id; })) {
                    hits.push_back(i);
                }
            }
        }
        const std::string how =
            mapped[k] ? " (--map " + std::string(kLineNames[k]) + "=" + wanted[k] + ")" : "";
        if (hits.empty()) {
            std::string have;
            for (size_t i = 0; i < header.signals.size() && i < 12; ++i) {
                have += (i ? ", " : "") + header.signals[i].path();
            }
            if (header.signals.size() > 12) have += ", ...";
            std::string message = "no signal named '" + wanted[k] + "' for the " + kLineNames[k] + " line";
            message += how;
            message += "; the capture has ";
            message += have;
            if (!mapped[k]) message += " (name the lines with --map)";
            throw CaptureError(file, header.end_line, message);
        }
        if (hits.size() > 1) {
            throw CaptureError(file, header.signals[hits[1]].line,
                               "two signals named '" + wanted[k] + "': " + header.signals[hits[0]].path() +
                                   " and " + header.signals[hits[1]].path() + "; choose one with --map " +
                                   kLineNames[k] + "=SCOPE.NAME");
        }
        const Signal& s = header.signals[hits[0]];
        if (s.width != 1) {
            throw CaptureError(file, s.line,
                               "signal " + s.path() + " for the " + kLineNames[k] + " line is " +
                                   std::to_string(s.width) + " bits wide; the link's lines are 1 bit each");
        }
        found[k] = hits[0];
    }
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = a + 1; b < 3; ++b)
            if (header.signals[found[a]].id == header.signals[found[b]].id) {
                throw CaptureError(file, header.signals[found[b]].line,
                                   std::string("the ") + kLineNames[a] + " and " + kLineNames[b] +
                                       " lines are the same signal (" + header.signals[found[b]].path() +
                                       ")");
            }
    return found;
}

Preview preview(const std::vector<Change>& changes) {
    Preview p;
    if (changes.empty()) return p;
    const uint64_t start = changes.front().time;
    std::array<char, 3> level{kValue0, kValue0, kValue0};
    size_t i = 0;
    for (; i < changes.size() && changes[i].time == start; ++i) level[changes[i].slot] = changes[i].value;
    const bool busy = level[kSlotClock] == kValue1 || level[kSlotLatch] == kValue1;
    for (char& v : level)
        if (!defined(v)) v = kValue0;
    const uint64_t first_change = i < changes.size() ? changes[i].time : start;
    std::vector<uint64_t> spacings;
    uint64_t bits = 0, last_rise = 0;
    bool rose = false;
    for (; i < changes.size(); ++i) {
        const Change& c = changes[i];
        char& l = level[c.slot];
        if (c.slot == kSlotClock && c.value == kValue1 && l == kValue0) {
            ++bits;
            if (rose) spacings.push_back(c.time - last_rise);
            rose = true;
            last_rise = c.time;
        } else if (c.slot == kSlotLatch && c.value == kValue1 && l == kValue0) {
            p.bits_per_latch.push_back(bits);
            bits = 0;
            rose = false;
        }
        if (defined(c.value)) l = c.value;
    }
    if (!spacings.empty()) {
        std::nth_element(spacings.begin(),
                         spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2), spacings.end());
        p.bit_time = spacings[spacings.size() / 2];
    }
    p.active_start = busy || (p.bit_time != 0 && first_change - start < kActiveStartBits * p.bit_time);
    return p;
}

namespace {

bool whole(uint64_t bits) {
    return bits != 0 && bits % model::kFrameBits == 0 && bits / model::kFrameBits <= 16;
}

}  // namespace

size_t whole_latches(const Preview& p) {
    const size_t first = p.active_start ? 1 : 0;
    size_t n = 0;
    for (size_t i = first; i < p.bits_per_latch.size(); ++i) n += whole(p.bits_per_latch[i]) ? 1 : 0;
    return n;
}

int drivers_from(const Preview& p) {
    const size_t first = p.active_start ? 1 : 0;
    uint64_t best = 0;
    size_t best_count = 0;
    for (size_t i = first; i < p.bits_per_latch.size(); ++i) {
        const uint64_t bits = p.bits_per_latch[i];
        if (!whole(bits)) continue;
        const size_t count = static_cast<size_t>(std::count(
            p.bits_per_latch.begin() + static_cast<std::ptrdiff_t>(first), p.bits_per_latch.end(), bits));
        if (count > best_count) {
            best = bits;
            best_count = count;
        }
    }
    return static_cast<int>(best / model::kFrameBits);
}

SamplePeriod sample_period(const std::vector<Change>& changes) {
    std::map<uint64_t, uint64_t> steps;  // step -> how often
    uint64_t g = 0;
    for (size_t i = 1; i < changes.size(); ++i) {
        const uint64_t d = changes[i].time - changes[i - 1].time;
        if (d == 0) continue;
        ++steps[d];
        g = std::gcd(g, d);
    }
    SamplePeriod found;
    if (steps.empty()) return found;
    found = {static_cast<double>(g), SamplePeriod::How::Grid};
    const double smallest = static_cast<double>(steps.begin()->first);
    if (static_cast<double>(g) * 8 >= smallest) return found;
    // Two stamps each rounded by at most half a unit: a step is off its
    // multiple of the period by at most one unit.
    constexpr double kTolerance = 1.0 + 1e-6;
    for (int k = 1; k <= 32; ++k) {
        double p = smallest / k;
        if (p < 8) break;
        // Refined over ever longer steps, so that each one's multiple is
        // known from the estimate before it.
        bool fits = true;
        std::set<uint64_t> multiples;
        for (const double reach : {4.0, 16.0, 64.0}) {
            double sum_d = 0, sum_n = 0;
            for (const auto& [d, count] : steps) {
                if (static_cast<double>(d) > reach * p) break;
                const double n = std::round(static_cast<double>(d) / p);
                sum_d += static_cast<double>(d) * static_cast<double>(count);
                sum_n += n * static_cast<double>(count);
            }
            if (sum_n > 0) p = sum_d / sum_n;
        }
        for (const auto& [d, count] : steps) {
            if (static_cast<double>(d) > 64 * p) break;
            const double n = std::round(static_cast<double>(d) / p);
            if (n < 1 || std::abs(static_cast<double>(d) - n * p) > kTolerance) {
                fits = false;
                break;
            }
            multiples.insert(static_cast<uint64_t>(n));
        }
        if (fits && multiples.size() >= 3) return {p, SamplePeriod::How::Rounded};
        if (fits) break;  // too few steps to tell a rounded grid from the time unit's
    }
    return found;
}

Decoder::Decoder(int drivers, double sample_period, double unit_seconds, double clock_hz)
    : obs_(drivers),
      period_(sample_period),
      unit_ns_(unit_seconds * 1e9),
      per_unit_(static_cast<long double>(unit_seconds) * static_cast<long double>(clock_hz)) {
    obs_.keep_latches(4);
    obs_.keep_faults(kFaultsKept);
    obs_.measure_timing(false);  // measured here, in the capture's time
    const uint64_t expected = static_cast<uint64_t>(model::kFrameBits) * static_cast<uint64_t>(drivers);
    obs_.on_fault = [this, expected](const model::ProtocolFault& f) {
        // A first latch after fewer bits than a frame ends a frame whose
        // start came before the capture did.
        if (cut_off_ok_ && f.kind == model::ProtocolFaultKind::BitCount && obs_.latch_count() == 0 &&
            f.detail < expected) {
            partial_pending_ = true;
            partial_bits_ = f.detail;
            return;
        }
        fault(f);
    };
    obs_.on_latch = [this](const model::Latch& l) {
        if (partial_pending_) {
            partial_pending_ = false;
            partial_start_ = true;
            partial_cycle_ = l.time;
            return;
        }
        ++frames_;
        if (!partial_start_) {
            for (core::FrameSink* s : sinks_) s->latch(l, 0);
            return;
        }
        model::Latch renumbered = l;  // frame numbers count the frames decoded
        renumbered.index -= 1;
        for (core::FrameSink* s : sinks_) s->latch(renumbered, 0);
    };
    obs_.on_lines = [this](uint64_t cycle, uint8_t lines) {
        for (core::FrameSink* s : sinks_) s->lines(cycle, lines);
    };
}

uint64_t Decoder::cycles(uint64_t t) const {
    // A time half way between two cycles goes to the later one whichever
    // way the file states its unit (10 ns, or a sample at 4 MHz): the
    // nudge outweighs the unit's rounding error and nothing else.
    const long double x = static_cast<long double>(t) * per_unit_;
    return static_cast<uint64_t>(std::llround(x + x * 1e-12L));
}

void Decoder::fault(const model::ProtocolFault& f) {
    ++faults_;
    if (first_faults_.size() < kFaultsKept) first_faults_.push_back(f);
    for (core::FrameSink* s : sinks_) s->fault(f);
}

void Decoder::feed(const Change* changes, size_t n) {
    changes_ += n;
    for (size_t i = 0; i < n; ++i) {
        if (!group_.empty() && changes[i].time != group_.front().time) flush();
        group_.push_back(changes[i]);
    }
}

void Decoder::finish(uint64_t end) {
    flush();
    end_cycle_ = cycles(std::max(end, first_time_));
}

// One time stamp's changes. The first time stamp gives the levels the capture
// starts from. Later ones are taken in the order the protocol intends, since
// a sample cannot tell which came first: a rising clock edge, then the data
// (which the firmware moves while the clock is high), then a falling clock
// edge, then the latch. A line that changes twice at one time stamp is taken
// in file order.
void Decoder::flush() {
    if (group_.empty()) return;
    if (!started_) {
        started_ = true;
        first_time_ = group_.front().time;
        for (const Change& c : group_) {
            value_[c.slot] = c.value;
            since_[c.slot] = c.time;
            if (c.value == kValue1) levels_ = static_cast<uint8_t>(levels_ | kMasks[c.slot]);
            if (c.value == kValue0) levels_ = static_cast<uint8_t>(levels_ & ~kMasks[c.slot]);
        }
        obs_.start_from(levels_);
        timing_.start_from(levels_);
        group_.clear();
        return;
    }
    if (group_.size() > 1) {
        std::array<int, 3> seen{};
        bool twice = false;
        for (const Change& c : group_) twice = twice || ++seen[c.slot] > 1;
        if (!twice) {
            const auto rank = [this](const Change& c) {
                if (c.slot == kSlotClock)
                    return (c.value == kValue1 && !(levels_ & model::kLineClock)) ? 0 : 2;
                return c.slot == kSlotData ? 1 : 3;
            };
            std::stable_sort(group_.begin(), group_.end(),
                             [&](const Change& a, const Change& b) { return rank(a) < rank(b); });
        }
    }
    for (const Change& c : group_) apply(c);
    group_.clear();
}

void Decoder::apply(const Change& c) {
    const size_t s = c.slot;
    const char old = value_[s];
    if (c.value == old) return;
    const uint8_t line = kMasks[s];
    if (s != kSlotData && dated_[s] && period_ > 0 && defined(old)) {
        // Pulses of a sampled capture last whole samples: shorter than two
        // is one (or none), which a stated rate rounded in its comment must
        // not blur, so the cut is at one and a half.
        const uint64_t width = c.time - since_[s];
        if (static_cast<double>(width) < 1.5 * period_) {
            fault({cycles(since_[s]), model::ProtocolFaultKind::Glitch,
                   static_cast<uint64_t>(std::llround(static_cast<double>(width) * unit_ns_)), line});
        }
    }
    value_[s] = c.value;
    since_[s] = c.time;
    dated_[s] = true;
    ++edges_[s];
    if (!defined(c.value)) return;  // the model keeps the last level
    const uint8_t now =
        c.value == kValue1 ? static_cast<uint8_t>(levels_ | line) : static_cast<uint8_t>(levels_ & ~line);
    if (now == levels_) return;
    const uint64_t cycle = cycles(c.time);
    if (s != kSlotData && (now & line) != 0) {
        // An edge the drivers act on: every line must have a level.
        uint8_t undefined = defined(old) ? 0 : line;
        for (size_t k = 0; k < 3 && undefined == 0; ++k)
            if (!defined(value_[k])) undefined = kMasks[k];
        if (undefined != 0)
            fault({cycle, model::ProtocolFaultKind::UndefinedLevel, obs_.bits_since_latch(), undefined});
    }
    levels_ = now;
    obs_.on_out(levels_, cycle);
    if (measure_) timing_.on_lines(c.time, levels_);
}

}  // namespace sim::capture
