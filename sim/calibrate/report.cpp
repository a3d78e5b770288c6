// The calibration's options, its report and its exit status.

#include <cmath>
#include <cstdio>

#include "sim/calibrate/calibrate.h"

#include "sim/outputs/progress.h"

namespace sim::calibrate {

namespace {

// Formats into a fixed buffer: snprintf cuts a text longer than 63 characters instead of
// overrunning it.
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// The unit follows the magnitude, so a negative residual keeps its sign and scales like a positive
// one: -2500 gives "-2.500 us". It is picked before rounding, so 999.9996 still prints as
// "1000.000 ns".
std::string ns(double v) {
    const double a = std::fabs(v);
    if (a >= 1e6) return fixed(v / 1e6, 3) + " ms";
    if (a >= 1e3) return fixed(v / 1e3, 3) + " us";
    return fixed(v, 3) + " ns";
}

// Right-aligns for number columns; a text already wider than the column is kept whole and pushes
// the rest of its row to the right.
std::string pad(std::string s, size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

std::string padr(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

}  // namespace

void print(std::ostream& out, const std::string& image_path, const CaptureEdges& cap, const Options& opts,
           const Result& r) {
    out << "calibration of " << image_path << " against " << cap.file << "\n";
    out << "capture: " << cap.edges[0].size() + cap.edges[1].size() + cap.edges[2].size() << " edges, "
        << cap.latch_rises.size() << " latches, " << ns(cap.end_ns) << "; sample period "
        << ns(cap.resolution_ns)
        << (cap.rate_stated ? " (stated in the file)" : " (the time stamps' common step)") << "\n";
    // Given presses rule out inferred ones, so the inferred count and the edges left out are
    // reported only when none were given.
    if (!opts.presses.empty()) {
        out << "presses: " << opts.presses.size() << " as given\n";
    } else if (r.inferred_presses == 0) {
        out << "presses: none\n";
    } else {
        out << "presses: " << r.inferred_presses << " where the run waited for the button (after latch";
        for (uint64_t l : r.press_latches) out << " " << l;
        out << "); " << r.excluded << " edges around them left out\n";
    }
    if (opts.skew.cls != core::CostClass::None) {
        // Only the plus needs adding, since a negative count prints its own minus.
        out << "model skewed: " << core::to_string(opts.skew.cls) << " " << (opts.skew.cycles >= 0 ? "+" : "")
            << opts.skew.cycles << " cycles (a test's option)\n";
    }
    out << "candidates under --timing core (rms of the edge times about the fitted clock):\n";
    out << "  " << padr("", 13);
    for (uint32_t b = 0; b <= opts.max_wait; ++b) out << pad("--bus-wait " + std::to_string(b), 16);
    out << "\n";
    for (uint32_t f = 0; f <= opts.max_wait; ++f) {
        out << "  " << padr("--flash-wait " + std::to_string(f), 13);
        for (uint32_t b = 0; b <= opts.max_wait; ++b) {
            // Flash selects the row and bus the column: with max_wait 3, flash 2 and bus 1 give
            // index 2 * 4 + 1 = 9. opts must be the options that produced r, or the index names
            // another pair or at() throws.
            const Candidate& c = r.candidates.at(f * (opts.max_wait + 1) + b);
            out << pad(c.paired ? ns(c.rms_ns) : "no pairing", 16);
        }
        out << "\n";
    }
    const Candidate& best = r.fit();
    out << "fit: clock " << fixed(r.clock_hz / 1e6, 6) << " MHz (period " << fixed(best.period_ns, 6)
        << " ns), --flash-wait " << best.flash_wait << ", --bus-wait " << best.bus_wait << "; " << best.pairs
        << " edges, rms " << ns(best.rms_ns) << "\n";
    out << "residual per kind of interval (capture - model; % of the kind's median):\n";
    out << "  " << padr("kind", 12) << pad("count", 9) << pad("median", 14) << pad("rms", 13)
        << pad("rms %", 10) << pad("worst", 13) << pad("worst %", 10) << pad("beyond", 8) << "\n";
    for (size_t k = 0; k < kKinds; ++k) {
        const KindResidual& x = r.kinds[k];
        out << "  " << padr(to_string(static_cast<Kind>(k)), 12) << pad(std::to_string(x.count), 9);
        // A kind that never occurred has no median or residual to show, so its row ends after the
        // dash.
        if (x.count == 0) {
            out << pad("-", 14) << "\n";
            continue;
        }
        // Percent per nanosecond, a factor for both columns below: a median of 500 ns gives 0.2,
        // so an rms of 2 ns reads 0.4 %. A zero median yields 0 instead of a division by zero.
        const double pct = x.median_ns > 0 ? 100.0 / x.median_ns : 0;
        out << pad(ns(x.median_ns), 14) << pad(ns(x.rms_ns), 13) << pad(fixed(x.rms_ns * pct, 4) + " %", 10)
            << pad(ns(x.worst_ns), 13) << pad(fixed(std::fabs(x.worst_ns) * pct, 4) + " %", 10)
            << pad(std::to_string(x.beyond), 8) << "\n";
    }
    // For example, a 10 ns sample period and 10 ppm allow a 1 ms interval 10 + 10 = 20 ns.
    out << "bound: each interval within one sample period (" << ns(cap.resolution_ns) << ") plus "
        << fixed(opts.drift_ppm, 1) << " ppm of its length from the model's\n";
    if (r.explained) {
        out << "verdict: the model explains this capture\n";
    } else {
        uint64_t beyond = 0;
        for (const auto& k : r.kinds) beyond += k.beyond;
        out << "verdict: the model cannot explain this board (" << beyond
            << " intervals beyond the bound at the best fit)\n";
    }
}

// The report is written only after calibrate returns, so an exception from loading, reading or
// fitting passes to the caller with nothing printed to out.
int run_cli(const CliOptions& cli, const std::string& map, const session::Spec& run,
            const std::vector<checks::Press>& presses, std::ostream& out) {
    const core::Image image = core::Image::load_file(run.image_path);
    const CaptureEdges cap = read_capture(cli.capture, map);
    Options opts;
    opts.image_path = run.image_path;
    opts.power_up = run.power_up;
    // An explicit chain length wins; otherwise the image's symbol table decides between four
    // drivers and one.
    opts.drivers = run.drivers != 0 ? run.drivers : (image.has_symbol("GSdata4") ? 4 : 1);
    opts.max_wait = cli.max_wait;
    opts.drift_ppm = cli.drift_ppm;
    opts.presses = presses;
    opts.skew = run.timing.skew;
    outputs::ProgressLine line;
    // The callback holds a reference to line, so line must live until calibrate returns. The last
    // candidate closes the progress line before the report starts.
    opts.progress = [&line](size_t done, size_t total) {
        line.show_now(static_cast<double>(done) / static_cast<double>(total),
                      std::to_string(done) + " of " + std::to_string(total) + " candidates run");
        if (done == total) line.done();
    };
    const Result r = calibrate(image, cap, opts);
    print(out, run.image_path, cap, opts, r);
    return r.explained ? 0 : 1;
}

}  // namespace sim::calibrate
