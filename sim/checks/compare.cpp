/*
 * Checks the latches of a run against the frames of a golden log and keeps the first mismatch. The
 * constructor sorts and validates the records into one vector per frame, in driver order, so
 * latch() finds a frame by the latch's index and differ() pairs records by position. latch()
 * updates the counters from which result() builds the totals, and print() formats what result()
 * returns. Latches have to arrive in index order from 0, because the count of frames seen also
 * tells which golden frame comes next.
 */
#include "sim/checks/compare.h"

#include <algorithm>
#include <iomanip>

#include "sim/outputs/error.h"

namespace sim::checks {
namespace {

const char* const kColour[] = {"red", "green", "blue"};

// Colours repeat every three channels: for channel 4, 4 % 3 = 1 picks green and 4 / 3 = 1 picks
// the LED, giving "channel 4 (green of LED 1)".
std::string channel_name(size_t ch) {
    return "channel " + std::to_string(ch) + " (" + kColour[ch % 3] + " of LED " + std::to_string(ch / 3) +
           ")";
}

// Stops at the lowest index that differs and leaves frame, driver and cycle at their defaults;
// differ() fills those in.
template <size_t N>
std::optional<Difference> differ_array(const char* name, const std::array<uint8_t, N>& e,
                                       const std::array<uint8_t, N>& a) {
    for (size_t i = 0; i < N; ++i) {
        if (e[i] != a[i]) {
            Difference d;
            d.field = std::string(name) + "[" + std::to_string(i) + "]";
            d.expected = std::to_string(e[i]);
            d.actual = std::to_string(a[i]);
            return d;
        }
    }
    return std::nullopt;
}

// The kind goes first because the value fields are compared only for the kind they belong to. The
// order of the checks decides which field is reported when several differ.
std::optional<Difference> differ_record(const outputs::FrameRecord& e, const outputs::FrameRecord& a) {
    Difference d;
    if (e.kind != a.kind) {
        d.field = "kind";
        d.expected = outputs::kind_name(e.kind);
        d.actual = outputs::kind_name(a.kind);
        return d;
    }
    if (e.kind == model::FrameKind::Grayscale) {
        for (size_t i = 0; i < 48; ++i) {
            if (e.gs[i] != a.gs[i]) {
                d.field = channel_name(i);
                d.expected = std::to_string(e.gs[i]);
                d.actual = std::to_string(a.gs[i]);
                return d;
            }
        }
    }
    if (e.kind == model::FrameKind::Control) {
        // The two value arrays and the names share one order, and the loop's bound is their
        // length. A new flag has to go to the same place in all three.
        const bool eb[] = {e.ctl.LSDVLT, e.ctl.ESPWM, e.ctl.RFRESH, e.ctl.TMGRST, e.ctl.DSPRPT};
        const bool ab[] = {a.ctl.LSDVLT, a.ctl.ESPWM, a.ctl.RFRESH, a.ctl.TMGRST, a.ctl.DSPRPT};
        const char* const names[] = {"LSDVLT", "ESPWM", "RFRESH", "TMGRST", "DSPRPT"};
        for (size_t i = 0; i < 5; ++i) {
            if (eb[i] != ab[i]) {
                d.field = names[i];
                d.expected = eb[i] ? "1" : "0";
                d.actual = ab[i] ? "1" : "0";
                return d;
            }
        }
        if (auto x = differ_array("BC", e.ctl.BC, a.ctl.BC)) return x;
        if (auto x = differ_array("MC", e.ctl.MC, a.ctl.MC)) return x;
        if (auto x = differ_array("DC", e.ctl.DC, a.ctl.DC)) return x;
        if (e.ctl.write_code != a.ctl.write_code) {
            d.field = "write_code";
            d.expected = std::to_string(e.ctl.write_code);
            d.actual = std::to_string(a.ctl.write_code);
            return d;
        }
    }
    // Compared after the values, so a wrong value is reported rather than a wrong effect when both
    // differ.
    if (e.effect != a.effect) {
        d.field = "effect";
        d.expected = std::to_string(e.effect);
        d.actual = std::to_string(a.effect);
        return d;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Difference> differ(const std::vector<outputs::FrameRecord>& expected,
                                 const std::vector<outputs::FrameRecord>& actual) {
    const size_t n = std::max(expected.size(), actual.size());
    for (size_t i = 0; i < n; ++i) {
        // One side has run out of drivers. With 2 expected and 3 actual records whose first two
        // agree, i = 2 reports driver 3, expected "none", actual "a record". The cycle stays 0
        // when the run has no such record.
        if (i >= expected.size() || i >= actual.size()) {
            Difference d;
            d.driver = static_cast<int>(i) + 1;
            d.field = "driver";
            d.expected = i < expected.size() ? "a record" : "none";
            d.actual = i < actual.size() ? "a record" : "none";
            d.frame = (i < actual.size() ? actual[i] : expected[i]).frame;
            d.cycle = i < actual.size() ? actual[i].cycle : 0;
            return d;
        }
        if (auto d = differ_record(expected[i], actual[i])) {
            d->frame = actual[i].frame;
            d->driver = actual[i].driver;
            d->cycle = actual[i].cycle;
            return d;
        }
    }
    return std::nullopt;
}

Comparison::Comparison(std::vector<outputs::FrameRecord> golden, double clock_hz) : hz_(clock_hz) {
    // The checks below walk the records once and rely on this order: a new frame can then only be
    // the current one or a later one.
    std::stable_sort(golden.begin(), golden.end(),
                     [](const outputs::FrameRecord& a, const outputs::FrameRecord& b) {
                         return a.frame != b.frame ? a.frame < b.frame : a.driver < b.driver;
                     });
    for (outputs::FrameRecord& r : golden) {
        // Without this check a frame 0 would pass the gap test, open no vector and reach back() on
        // an empty golden_.
        if (r.frame == 0) throw outputs::OutputError("golden log: frame 0: frames count from 1");
        // golden_.size() is the number of the frame being filled. After frame 2, a record of frame
        // 4 gives 4 > 3 and frame 3 is reported missing.
        if (r.frame > golden_.size() + 1) {
            throw outputs::OutputError("golden log: frame " + std::to_string(golden_.size() + 1) +
                                       " is missing");
        }
        if (r.frame == golden_.size() + 1) golden_.emplace_back();
        // Drivers have to be 1, 2, 3 and so on within a frame. A second record of driver 2 finds
        // two records stored, so 3 is wanted and it throws. A stored frame thus has at least one
        // record, which the front() calls below depend on.
        if (static_cast<size_t>(r.driver) != golden_.back().size() + 1) {
            throw outputs::OutputError("golden log: frame " + std::to_string(r.frame) + " has driver " +
                                       std::to_string(r.driver) + " out of order or twice");
        }
        golden_.back().push_back(r);
    }
}

Comparison Comparison::from_file(const std::string& path, double clock_hz) {
    auto records = outputs::read_frame_log(path);
    // With no golden frames nothing could differ, and the comparison would report a match.
    if (records.empty()) throw outputs::OutputError("golden log '" + path + "' holds no frames");
    // The constructor does not know the path, so its message gets it here.
    try {
        return Comparison(std::move(records), clock_hz);
    } catch (const outputs::OutputError& e) {
        throw outputs::OutputError(path + ": " + e.what());
    }
}

void Comparison::latch(const model::Latch& latch, int effect) {
    // Latch index 0 is frame 1, so with 10 golden frames index 10 is the first one beyond the log.
    if (latch.index >= golden_.size()) {
        ++beyond_;
        return;
    }
    ++seen_;
    // Taking the effect from the golden frame's first driver keeps the effect from counting as a
    // difference when effects are ignored.
    if (!effects_) effect = golden_[latch.index].front().effect;
    auto d = differ(golden_[latch.index], outputs::frame_records(latch, effect, hz_));
    if (!d) return;
    ++differing_;
    if (!first_) first_ = d;
}

ComparisonResult Comparison::result() const {
    ComparisonResult r;
    r.frames_expected = golden_.size();
    r.frames_compared = seen_;
    // Frames the run did not reach count as differing: 10 golden frames, 7 seen and 1 of them
    // different give 1 + 3 = 4.
    r.frames_differing = differing_ + (golden_.size() - seen_);
    r.frames_beyond = beyond_;
    r.first = first_;
    // A real difference came earlier in the run than the missing frames, so it takes precedence.
    // Otherwise the first missing frame is reported: after 7 seen it is frame 8, held at
    // golden_[7].
    if (!r.first && seen_ < golden_.size()) {
        Difference d;
        d.frame = seen_ + 1;
        d.missing = true;
        d.field = "frame";
        d.expected = outputs::kind_name(golden_[seen_].front().kind);
        d.actual = "not sent";
        r.first = d;
    }
    return r;
}

bool Comparison::print(std::ostream& out, const std::string& golden_name) const {
    const ComparisonResult r = result();
    out << "compare " << golden_name << ": ";
    const auto beyond = [&] {
        if (r.frames_beyond == 0) return;
        out << "  " << r.frames_beyond << (r.frames_beyond == 1 ? " frame" : " frames")
            << " after the log's last were not compared (the log holds " << r.frames_expected << ")\n";
    };
    if (r.ok()) {
        out << "all " << r.frames_expected << " frames match\n";
        beyond();
        return true;
    }
    // first is set whenever ok() is false: latch() stores it with the first differing frame, and
    // result() makes one when frames are missing.
    const Difference& d = *r.first;
    out << r.frames_differing << " of " << r.frames_expected << " frames differ";
    if (r.frames_compared < r.frames_expected) {
        out << " (the run sent " << r.frames_compared << " of them)";
    }
    out << "\n  first difference: frame " << d.frame;
    if (d.missing) {
        out << ": expected a " << d.expected << " frame, the run ended before it\n";
        return false;
    }
    out << " at cycle " << d.cycle << " (" << std::fixed << std::setprecision(3)
        << static_cast<double>(d.cycle) * 1000.0 / hz_ << " ms), driver " << d.driver << ", " << d.field
        << ": expected " << d.expected << ", actual " << d.actual << "\n";
    out.unsetf(std::ios::floatfield);
    beyond();
    return false;
}

}  // namespace sim::checks
