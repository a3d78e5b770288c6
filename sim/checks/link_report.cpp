#include "sim/checks/link_report.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "sim/checks/summary.h"

namespace sim {

void LinkReport::begin(const RunInfo& info) {
    drivers_ = info.drivers;
    hz_ = info.clock_hz;
}

void LinkReport::latch(const model::Latch& l, int effect) {
    const std::string kind = Summary::kind_of(l);
    if (!groups_.empty() && groups_.back().bits == l.bits && groups_.back().kind == kind &&
        groups_.back().last + 1 == l.index) {
        groups_.back().last = l.index;
    } else {
        groups_.push_back({l.index, l.index, l.bits, kind});
    }
    if (l.bits != expected_bits()) ++bad_latches_;
    frame_times_.push_back(l.time - l.start_time);
    if (have_last_) {
        const uint64_t gap = l.start_time >= last_time_ ? l.start_time - last_time_ : 0;
        if (gap >= threshold_) {
            pauses_.push_back({last_index_, gap, last_effect_});
        } else {
            short_gaps_.push_back(gap);
        }
    }
    have_last_ = true;
    last_effect_ = effect;
    last_time_ = l.time;
    last_index_ = l.index;
    end_ = std::max(end_, l.time);
}

void LinkReport::fault(const model::ProtocolFault& f) { faults_.push_back(f); }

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
    if (end_ == 0) return 0;
    return static_cast<double>(latches()) * hz_ / static_cast<double>(end_);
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
        out << "    " << (g.first == g.last ? "latch " + std::to_string(g.first)
                                            : "latches " + std::to_string(g.first) + "-" + std::to_string(g.last))
            << ": " << g.kind << ", " << g.bits << " bits " << (g.bits == expected_bits() ? "(ok)" : "(WRONG)")
            << "\n";
    }
    out << "  protocol faults: " << faults_.size() << "\n";
    for (const auto& f : faults_) out << "    " << f.describe() << "\n";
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
            out << "    after frame " << p.after_frame << ": " << p.cycles << " cycles (" << us(p.cycles) << ")";
        } else {
            out << "    after frames " << p.after_frame << "-" << pauses_[j - 1].after_frame << ": " << (j - i)
                << " pauses of " << p.cycles << " cycles (" << us(p.cycles) << ")";
        }
        if (p.effect != 0) out << ", effect " << p.effect;
        out << "\n";
        i = j;
    }
}

}  // namespace sim
