/*
 * Gathers statistics on the latches and faults of a link and prints them with the measured bit
 * timing. latch() sorts each frame into groups of like frames, frame times, and gaps or pauses;
 * print() condenses these lists at the end. Timing limits are parsed from text in ns, converted by
 * apply() to the unit the timing is measured in, and kept in ns for working out the highest clock.
 * Measured timing may be in cycles or in a capture's own time unit, so the printing code passes it
 * through cycles_of() first.
 */
#include "sim/checks/link_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "sim/checks/summary.h"

namespace sim::checks {

namespace {
// The precision counts significant digits, as the stream is not in fixed notation: 24e6 prints as
// "24 MHz" and 33333333 as "33.33 MHz".
std::string mhz(double hz) {
    std::ostringstream o;
    o << std::setprecision(4) << hz / 1e6 << " MHz";
    return o.str();
}
}  // namespace

bool TimingLimits::any() const {
    return std::any_of(ns.begin(), ns.end(), [](const auto& v) { return v.has_value(); });
}

void TimingLimits::apply(model::LinkTiming& timing, double units_per_second) const {
    for (model::Timing t : kKeys) {
        const auto& v = ns[static_cast<size_t>(t)];
        if (!v) continue;
        // n units are short when n * 1e9 / rate < v: when n < ceil(v * rate / 1e9).
        const double cycles = *v * units_per_second / 1e9;
        // The small subtraction absorbs rounding error. 125 ns at 8 MHz is exactly 1 cycle, but a
        // product a hair above 1 would be rounded up to 2 and flag pulses that meet the limit. A
        // true fraction still rounds up: 30 ns at 24 MHz is 0.72, so the minimum is 1.
        timing.set_minimum(t, static_cast<uint64_t>(std::ceil(cycles - 1e-9 * std::max(1.0, cycles))));
    }
}

// Parses a comma-separated list such as "setup=10,hold=5". Any fault throws, so no partly filled
// limits are returned.
TimingLimits parse_timing_limits(const std::string& text) {
    TimingLimits limits;
    const auto bad = [](const std::string& why) { throw std::invalid_argument("--link-timing: " + why); };
    size_t at = 0;
    // The test is <= so that an empty text or a trailing comma still yields one empty item, which
    // is refused as an unknown key. After the last item, at becomes size + 1 and the loop ends.
    while (at <= text.size()) {
        // With no further comma, find() gives npos and min() turns it into the end of the text.
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t eq = item.find('=');
        // Without a '=' the whole item is the key, and the empty value is refused below.
        const std::string key = item.substr(0, eq);
        const auto* known = std::find_if(TimingLimits::kKeys.begin(), TimingLimits::kKeys.end(),
                                         [&](model::Timing t) { return key == model::to_string(t); });
        if (known == TimingLimits::kKeys.end()) {
            bad("unknown key '" + key + "' (keys: setup, hold, high, low, latch)");
        }
        auto& slot = limits.ns[static_cast<size_t>(*known)];
        if (slot) bad(key + " given twice");
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        double v = 0;
        const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), v);
        // Requiring end to reach the last character refuses trailing text, as in "10ns". The
        // isfinite() test is needed because from_chars accepts "inf" and "nan".
        if (value.empty() || err != std::errc() || end != value.data() + value.size() || !std::isfinite(v) ||
            v < 0) {
            std::string why = key;
            why += ": '";
            why += value;
            why += "' is not a number of ns of at least 0";
            bad(why);
        }
        slot = v;
        at = comma + 1;
    }
    return limits;
}

void LinkReport::begin(const core::RunInfo& info) {
    drivers_ = info.drivers;
    hz_ = info.clock_hz;
}

void LinkReport::latch(const model::Latch& l, int effect) {
    const std::string kind = Summary::kind_of(l);
    // A frame extends the last group only if it directly follows it with the same kind and bit
    // count. Like frames 2, 3 and 4 make one line "frames 2-4", while a different frame in between
    // starts new groups.
    if (!groups_.empty() && groups_.back().bits == l.bits && groups_.back().kind == kind &&
        groups_.back().last + 1 == l.number()) {
        groups_.back().last = l.number();
    } else {
        groups_.push_back({l.number(), l.number(), l.bits, kind});
    }
    if (l.bits != expected_bits()) ++bad_latches_;
    frame_times_.push_back(l.time - l.start_time);
    // The first latch has no earlier one to measure a gap from.
    if (have_last_) {
        // A frame that starts before the previous latch counts as a gap of 0; the unsigned
        // subtraction would otherwise wrap to a huge pause.
        const uint64_t gap = l.start_time >= last_time_ ? l.start_time - last_time_ : 0;
        if (gap >= threshold_) {
            // The pause belongs to the frame before it, so it takes that frame's number and
            // effect, which are overwritten only below.
            pauses_.push_back({last_index_, gap, last_effect_});
        } else {
            short_gaps_.push_back(gap);
        }
    }
    have_last_ = true;
    last_effect_ = effect;
    last_time_ = l.time;
    last_index_ = l.number();
    // end_ is the span that the frame rate is divided by, so it must not move backwards.
    end_ = std::max(end_, l.time);
}

// Every fault is counted, but only the first kFaultsListed are stored, which bounds the memory on
// a bad link. print() gives the rest as a number.
void LinkReport::fault(const model::ProtocolFault& f) {
    ++fault_count_;
    if (faults_.size() < kFaultsListed) faults_.push_back(f);
}

// Takes its argument by value because it sorts it; the lists keep their order of arrival.
LinkReport::Spread LinkReport::spread(std::vector<uint64_t> v) {
    Spread s;
    s.count = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    // The lower median for an even count: a value that occurred.
    s.median = v[(v.size() - 1) / 2];
    return s;
}

double LinkReport::frames_per_second() const {
    // Nothing has been timed yet, and the division below would be by zero.
    if (end_ == 0) return 0;
    return static_cast<double>(latches()) * hz_ / static_cast<double>(end_);
}

bool LinkReport::timing_violated() const {
    if (timing_ == nullptr) return false;
    return std::any_of(TimingLimits::kKeys.begin(), TimingLimits::kKeys.end(),
                       [&](model::Timing t) { return timing_->violations(t) != 0; });
}

// Converts measured units to clock cycles. A unit_seconds_ of 0 means they are cycles already;
// otherwise 250 units of 1e-9 s at 8 MHz are 250e-9 * 8e6 = 2 cycles.
double LinkReport::cycles_of(uint64_t units) const {
    if (unit_seconds_ <= 0) return static_cast<double>(units);
    return static_cast<double>(units) * unit_seconds_ * hz_;
}

// Finds the clock at which the tightest minimum is just met, taking the cycle counts as fixed. A
// shortest high time of 2 cycles with a 50 ns minimum allows 2 * 1e9 / 50 = 40 MHz, and the lowest
// such figure wins. Keys without a limit, with a limit of 0 or with nothing measured set no bound;
// if none does, the result is empty.
std::optional<double> LinkReport::highest_clock() const {
    if (timing_ == nullptr) return std::nullopt;
    std::optional<double> best;
    for (model::Timing t : TimingLimits::kKeys) {
        const auto& v = limits_.ns[static_cast<size_t>(t)];
        const model::TimingSpread s = timing_->spread(t);
        if (!v || *v <= 0 || s.count == 0) continue;
        // The shortest one lasts min cycles: at clock f that is min / f s, at least v ns.
        const double f = cycles_of(s.min) * 1e9 / *v;
        if (!best || f < *best) best = f;
    }
    return best;
}

// Needs timing_ to be set, which print() checks before calling.
void LinkReport::print_timing(std::ostream& out) const {
    const auto ns = [&](uint64_t c) {
        std::ostringstream o;
        o << std::fixed << std::setprecision(1) << static_cast<double>(c) * 1e9 / hz_ << " ns";
        return o.str();
    };
    const auto cyc = [&](uint64_t units) {
        const auto c = static_cast<uint64_t>(std::llround(cycles_of(units)));
        return std::to_string(c) + (c == 1 ? " cycle (" : " cycles (") + ns(c) + ")";
    };
    out << "  bit step timing (cycles, and ns at " << mhz(hz_) << "):\n";
    for (model::Timing t : {model::Timing::High, model::Timing::Low, model::Timing::Setup,
                            model::Timing::Hold, model::Timing::Latch, model::Timing::Gap}) {
        // The labels are indexed by the value of the enum, so their order has to follow
        // model::Timing and not the list in the loop.
        static constexpr const char* kWhat[] = {"sclk high", "sclk low",    "data set-up",
                                                "data hold", "latch pulse", "last falling sclk to latch"};
        const model::TimingSpread s = timing_->spread(t);
        out << "    " << std::left << std::setw(27) << kWhat[static_cast<size_t>(t)] << std::right;
        if (s.count == 0) {
            out << "none measured\n";
            continue;
        }
        out << "min " << cyc(s.min) << ", median " << cyc(s.median) << ", max " << cyc(s.max) << "; "
            << s.count << " measured\n";
    }
    if (!limits_.any()) return;
    out << "  timing minimums (--link-timing):\n";
    for (model::Timing t : TimingLimits::kKeys) {
        const auto& v = limits_.ns[static_cast<size_t>(t)];
        if (!v) continue;
        const uint64_t n = timing_->violations(t);
        std::ostringstream limit;
        // The default of 6 digits would print a limit of 1234567 as 1.23457e+06.
        limit << std::setprecision(15) << *v;
        out << "    " << model::to_string(t) << " >= " << limit.str() << " ns: ";
        if (n == 0) {
            out << "holds\n";
            continue;
        }
        // The 10 in this text has to agree with how many entries first_violations() returns.
        out << "VIOLATED " << n << (n == 1 ? " time" : " times") << (n > 10 ? ", the first 10:" : ":")
            << "\n";
        for (const model::TimingViolation& x : timing_->first_violations(t)) {
            std::ostringstream ms;
            ms << std::fixed << std::setprecision(3) << cycles_of(x.time) * 1e3 / hz_;
            out << "      cycle " << std::llround(cycles_of(x.time)) << " (" << ms.str() << " ms), frame "
                << x.latch + 1 << ", bit " << x.bit << ": " << cyc(x.length) << "\n";
        }
    }
    const auto f = highest_clock();
    out << "  highest clock at which every given minimum holds: "
        << (f ? mhz(*f) : std::string("not bounded by these minimums")) << "\n";
}

void LinkReport::print(std::ostream& out) const {
    const auto us = [&](uint64_t c) {
        std::ostringstream o;
        o << std::fixed << std::setprecision(1) << static_cast<double>(c) * 1e6 / hz_ << " us";
        return o.str();
    };
    out << "link report (" << drivers_ << (drivers_ == 1 ? " driver" : " drivers") << ", " << expected_bits()
        << " bits per latch expected)\n";
    out << "  latches: " << latches() << ", " << bad_latches_ << " with another bit count\n";
    for (const Group& g : groups_) {
        out << "    "
            << (g.first == g.last ? "frame " + std::to_string(g.first)
                                  : "frames " + std::to_string(g.first) + "-" + std::to_string(g.last))
            << ": " << g.kind << ", " << g.bits << " bits "
            << (g.bits == expected_bits() ? "(ok)" : "(WRONG)") << "\n";
    }
    out << "  protocol faults: " << fault_count_ << "\n";
    for (const auto& f : faults_) out << "    " << f.describe() << "\n";
    if (fault_count_ > faults_.size()) out << "    ... " << fault_count_ - faults_.size() << " more\n";
    std::ostringstream fps;
    fps << std::fixed << std::setprecision(2) << frames_per_second();
    out << "  frames per second: " << fps.str() << " (" << latches() << " frames in " << end_ << " cycles)\n";
    const Spread ft = frame_time();
    if (ft.count != 0) {
        out << "  frame time: min " << ft.min << " cycles (" << us(ft.min) << "), median " << ft.median
            << " cycles (" << us(ft.median) << "), max " << ft.max << " cycles (" << us(ft.max) << ")\n";
    }
    const Spread g = short_gaps();
    if (g.count != 0) {
        out << "  gaps below " << threshold_ << " cycles: " << g.count << ", min " << g.min << ", median "
            << g.median << ", max " << g.max << " cycles\n";
    }
    out << "  pauses of " << threshold_ << " cycles or more: " << pauses_.size() << "\n";
    // Pauses of the same length after consecutive frames of one effect share a line.
    for (size_t i = 0; i < pauses_.size();) {
        const Pause& p = pauses_[i];
        size_t j = i + 1;
        while (j < pauses_.size() && pauses_[j].cycles == p.cycles && pauses_[j].effect == p.effect &&
               pauses_[j].after_frame == pauses_[j - 1].after_frame + 1) {
            ++j;
        }
        if (j - i == 1) {
            out << "    after frame " << p.after_frame << ": " << p.cycles << " cycles (" << us(p.cycles)
                << ")";
        } else {
            out << "    after frames " << p.after_frame << "-" << pauses_[j - 1].after_frame << ": "
                << (j - i) << " pauses of " << p.cycles << " cycles (" << us(p.cycles) << ")";
        }
        if (p.effect != 0) out << ", effect " << p.effect;
        out << "\n";
        i = j;
    }
    if (timing_ != nullptr) print_timing(out);
}

}  // namespace sim::checks
