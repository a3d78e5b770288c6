// The calibration itself: a run per candidate, the pairing of its edges with
// the capture's, the least-squares clock and the residual per interval kind.
#include "sim/calibrate/calibrate.h"

#include "sim/session/session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "model/link.h"
#include "sim/core/emulator.h"
#include "sim/core/stream.h"

namespace sim::calibrate {

namespace {

// These numbers index the masks, the names, the capture's edge lists and the per-line counts
// alike, so all of them must keep this order.
constexpr uint8_t kData = 0, kClock = 1, kLatch = 2;
constexpr std::array<uint8_t, 3> kMasks = {model::kLineData, model::kLineClock, model::kLineLatch};
constexpr std::array<const char*, 3> kLineNames = {"data", "clock", "latch"};

// How far past the capture's next event a run may go before it counts as
// waiting for the button: the model's time may be off by this factor for a
// wrong candidate, and a little over.
constexpr double kWaitFactor = 3.0;
// The fixed part keeps the limit usable for short gaps: 1000 expected cycles allow 3 * 1000 + 5000
// = 8000.
constexpr uint64_t kWaitSlack = 5000;
// The first latch after reset must come within this many cycles.
constexpr uint64_t kFirstLatchCycles = 200'000'000;

// An even index is taken as a rising edge and an odd one as a falling edge throughout, which
// relies on each line starting low.
struct Edge {
    uint64_t cycle;
    uint32_t index;  // among its line's edges
    uint8_t line;
    int32_t segment = 0;  // -1: left out (around an inferred press)
};

// The run's side: every change of the three lines, in order.
class EdgeSink : public core::FrameSink {
public:
    bool wants_lines() const override { return true; }
    // The starting levels are the reference for the first change; without them a line already high
    // would yield a false edge and shift the parity of every later index.
    void begin(const core::RunInfo& info) override { lines_ = info.lines_at_start; }
    void lines(uint64_t cycle, uint8_t lines) override {
        const uint8_t changed = static_cast<uint8_t>((lines ^ lines_) & 0xE0);
        lines_ = lines;
        if (changed == 0) return;
        // Lines that change in the same call get the same cycle and are stored in the order data,
        // clock, latch. A latch rise therefore follows the data and clock changes of its own
        // moment.
        for (uint8_t k = 0; k < 3; ++k) {
            if ((changed & kMasks[k]) == 0) continue;
            seq.push_back({cycle, static_cast<uint32_t>(per_line[k]++), k, segment});
            if (k == kClock) clock_cycles.push_back(cycle);
        }
    }
    std::vector<Edge> seq;
    std::array<uint64_t, 3> per_line{};
    // Entry i is the run's counterpart of entry i in the capture's clock list, which lets the
    // period be estimated during the run.
    std::vector<uint64_t> clock_cycles;
    // Stamped on each edge as it arrives; run_candidate raises it just before an inferred press.
    int32_t segment = 0;

private:
    uint8_t lines_ = 0;
};

// One candidate's outcome, handed from run_candidate to fit and then, for the best one, to
// intervals.
struct Run {
    Candidate cand;
    std::vector<Edge> seq;
    std::array<uint64_t, 3> pairs{};  // edges paired per line
    std::vector<uint64_t> press_latches;
    uint64_t excluded = 0;
};

std::string count_text(uint64_t n, const char* what) { return std::to_string(n) + " " + what; }

// The run of one candidate, with its presses, over the capture's span.
Run run_candidate(const core::Image& image, const CaptureEdges& cap, const Options& opts, uint32_t flash,
                  uint32_t bus) {
    Run run;
    run.cand.flash_wait = flash;
    run.cand.bus_wait = bus;
    session::Spec spec;
    spec.image_path = opts.image_path.empty() ? "image" : opts.image_path;
    spec.drivers = opts.drivers;
    spec.timing.model = core::Timing::Core;
    spec.timing.flash_wait = flash;
    spec.timing.bus_wait = bus;
    spec.timing.skew = opts.skew;
    spec.presses = opts.presses;
    spec.power_up = opts.power_up;
    session::Session session(spec, image);
    core::Emulator& emu = session.emu();
    EdgeSink sink;
    session.add_sink(sink);
    // Presses are inferred only when the caller gives none; otherwise the session's own schedule
    // stands.
    const bool infer = opts.presses.empty();
    const auto& cap_clock = cap.edges[kClock];
    size_t seg_clock = 0;  // the current segment's first clock edge (per-line index)
    double period = 0;
    // The period so far: the current segment's clock edges, first to last paired.
    auto estimate = [&] {
        const size_t last = std::min<size_t>(sink.clock_cycles.size(), cap_clock.size());
        // Two clock edges are needed within the segment. Until a new segment has them, the period
        // from the previous one stays in use, and at the very start it is 0.
        if (last >= seg_clock + 2) {
            const size_t a = seg_clock, b = last - 1;
            const double dc = static_cast<double>(sink.clock_cycles[b] - sink.clock_cycles[a]);
            if (dc > 0) period = (cap_clock[b] - cap_clock[a]) / dc;
        }
    };
    // The run is returned with `paired` not yet set, so calibrate lists the candidate with its
    // reason but neither fits nor chooses it.
    auto fail = [&](const std::string& why) {
        run.cand.mismatch = why;
        return run;
    };
    const size_t n = cap.latch_rises.size();
    const uint64_t cap_total = cap.edges[kData].size() + cap.edges[kClock].size() + cap.edges[kLatch].size();
    core::Until first;
    first.latches = 1;
    first.cycle = kFirstLatchCycles;
    if (emu.run(first) != core::StopReason::Latches) {
        return fail(emu.faulted()
                        ? "the run faulted: " + emu.fault().describe()
                        : "the run sends no latch within " + std::to_string(kFirstLatchCycles) + " cycles");
    }
    // Latch k (1-based) has been reached; on to latch k + 1, or the end of the capture.
    for (size_t k = 1; k <= n; ++k) {
        estimate();
        const bool tail = k == n;
        // The capture's time from latch k to the next latch, or to its end for the last one.
        const double gap = (tail ? cap.end_ns : cap.latch_rises[k]) - cap.latch_rises[k - 1];
        if (tail && gap <= 0) break;
        // Edges up to and with latch k's rise (the run may have gone a little past it).
        size_t at_latch = sink.seq.size();
        // Walks back to just after the latest latch rise, so that everything from `at_latch` on
        // happened since that latch.
        while (at_latch > 0 &&
               !(sink.seq[at_latch - 1].line == kLatch && sink.seq[at_latch - 1].index % 2 == 0))
            --at_latch;
        // With a gap of 1,000,000 ns and a period of 20 ns, 50,000 cycles are expected, and the
        // limit below lies 155,000 cycles ahead. Before any period is known, the large first-latch
        // figure stands in.
        const uint64_t expected = period > 0 ? static_cast<uint64_t>(gap / period) : kFirstLatchCycles;
        core::Until u;
        u.latches = k + 1;
        // In the tail, the run need go no further than the capture's edges.
        if (tail)
            u.condition = [&] {
                return sink.per_line[kData] + sink.per_line[kClock] + sink.per_line[kLatch] >= cap_total;
            };
        u.cycle =
            emu.cycles() + static_cast<uint64_t>(kWaitFactor * static_cast<double>(expected)) + kWaitSlack;
        core::StopReason r = emu.run(u);
        if (r == core::StopReason::Cycle) {
            // Nothing since the latch but its fall: the run waits for the button.
            const bool waiting = std::all_of(sink.seq.begin() + static_cast<std::ptrdiff_t>(at_latch),
                                             sink.seq.end(), [](const Edge& e) { return e.line == kLatch; });
            // ... while the capture goes on (in its tail: has edges the run has not sent).
            const bool goes_on =
                !tail || cap_total > sink.per_line[kData] + sink.per_line[kClock] + sink.per_line[kLatch];
            if (waiting && infer && goes_on) {
                // The capture does not tell how long the button was awaited in cycles, so the
                // edges since the latch are left out and a new segment begins, which fit gives its
                // own time offset. One offset across the press would turn the unknown wait into
                // clock error.
                for (size_t i = at_latch; i < sink.seq.size(); ++i) {
                    sink.seq[i].segment = -1;
                    ++run.excluded;
                }
                sink.segment += 1;
                // The next estimate must not span the press, so it starts with the first clock
                // edge still to come.
                seg_clock = sink.clock_cycles.size();
                run.press_latches.push_back(k);
                session.press_now();
                // The limit is counted afresh from the press, as the old one has already been used
                // up.
                u.cycle = emu.cycles() + static_cast<uint64_t>(kWaitFactor * static_cast<double>(expected)) +
                          kWaitSlack;
                r = emu.run(u);
            } else if (!tail) {
                // The lines have moved or no press may be inferred, so the run may just be slow.
                // It gets one longer stretch: for 50,000 expected cycles, 20 * 50,000 + 1,000,000
                // = 2,000,000 more.
                u.cycle = emu.cycles() + 20 * expected + 1'000'000;
                r = emu.run(u);
            }
        }
        if (r == core::StopReason::Fault) return fail("the run faulted: " + emu.fault().describe());
        // The tail has no further latch to reach, so stopping there on the edge count or the cycle
        // limit is accepted.
        if (!tail && r != core::StopReason::Latches) {
            return fail("the capture has " + count_text(n, "latches") + ", the run stops after " +
                        std::to_string(emu.latches()));
        }
    }
    run.seq = std::move(sink.seq);
    // Pairing: line by line, edge for edge; before every latch the counts agree.
    std::array<uint64_t, 3> before{};
    size_t latch_no = 0;
    for (const Edge& e : run.seq) {
        // Latches the run sends beyond the capture's last are not checked, since there is nothing
        // to compare them with.
        if (e.line == kLatch && e.index % 2 == 0 && latch_no < n) {
            const double t = cap.latch_rises[latch_no];
            for (uint8_t k : {kData, kClock}) {
                // Changes in the latch's own sample may lie on either side of it.
                const auto& ce = cap.edges[k];
                // `lo` counts the capture's edges before the latch and `hi` those up to and
                // including its time. With edges at 10, 20 and 30 and a latch at 30 they are 2 and
                // 3, so a run count of 2 or 3 passes.
                const auto lo = static_cast<uint64_t>(std::lower_bound(ce.begin(), ce.end(), t) - ce.begin());
                const auto hi = static_cast<uint64_t>(std::upper_bound(ce.begin(), ce.end(), t) - ce.begin());
                if (before[k] < lo || before[k] > hi) {
                    return fail("before latch " + std::to_string(latch_no + 1) + " the capture has " +
                                count_text(hi, kLineNames[k]) + " edges, the run " +
                                std::to_string(before[k]));
                }
            }
            ++latch_no;
        }
        // Counted after the check, so `before` holds just the edges that precede the current one.
        before[e.line] += 1;
    }
    if (latch_no < n) {
        return fail("the capture has " + count_text(n, "latches") + ", the run " + std::to_string(latch_no));
    }
    // The last latch fixes no count for the edges after it, so the longer side's surplus stays
    // unpaired. This also keeps cap_time's index within the capture's list.
    for (size_t k = 0; k < 3; ++k) run.pairs[k] = std::min<uint64_t>(before[k], cap.edges[k].size());
    run.press_latches.shrink_to_fit();
    run.cand.paired = true;
    return run;
}

bool paired(const Run& run, const Edge& e) { return e.segment >= 0 && e.index < run.pairs[e.line]; }

double cap_time(const CaptureEdges& cap, const Edge& e) { return cap.edges[e.line][e.index]; }

// The least-squares period, one offset per segment.
void fit(Run& run, const CaptureEdges& cap) {
    // Sums are taken relative to the segment's first paired edge, `c0` and `t0`, which keeps the
    // numbers small and preserves precision on long captures.
    struct Sum {
        long double c = 0, t = 0;
        uint64_t n = 0;
        uint64_t c0 = 0;
        double t0 = 0;
        bool started = false;
    };
    std::map<int32_t, Sum> seg;
    for (const Edge& e : run.seq) {
        if (!paired(run, e)) continue;
        Sum& s = seg[e.segment];
        if (!s.started) {
            s.started = true;
            s.c0 = e.cycle;
            s.t0 = cap_time(cap, e);
        }
        s.c += static_cast<long double>(e.cycle - s.c0);
        s.t += static_cast<long double>(cap_time(cap, e) - s.t0);
        s.n += 1;
    }
    // An edge's cycle and capture time, each less its segment's mean.
    auto centred = [&](const Edge& e) {
        // Called only for paired edges, whose segment the first pass has already entered, so `n`
        // is at least 1.
        const Sum& s = seg[e.segment];
        const long double dc = static_cast<long double>(e.cycle - s.c0) - s.c / static_cast<long double>(s.n);
        const long double dt =
            static_cast<long double>(cap_time(cap, e) - s.t0) - s.t / static_cast<long double>(s.n);
        return std::pair{dc, dt};
    };
    long double sct = 0, scc = 0;
    for (const Edge& e : run.seq) {
        if (!paired(run, e)) continue;
        const auto [dc, dt] = centred(e);
        // Centring removes each segment's offset, which leaves one common slope. Cycles 0, 10, 20
        // at 0, 200, 400 ns give deviations of -10, 0, 10 and -200, 0, 200, so 4000 / 200 = 20 ns
        // per cycle.
        sct += dc * dt;
        scc += dc * dc;
    }
    // Without any spread in cycles the period is 0, which calibrate does not accept as a best
    // candidate.
    const long double p = scc > 0 ? sct / scc : 0;
    long double ss = 0;
    uint64_t n = 0;
    for (const Edge& e : run.seq) {
        if (!paired(run, e)) continue;
        const auto [dc, dt] = centred(e);
        const long double r = dt - p * dc;
        ss += r * r;
        ++n;
    }
    run.cand.period_ns = static_cast<double>(p);
    run.cand.pairs = n;
    run.cand.rms_ns = n > 0 ? static_cast<double>(std::sqrt(ss / static_cast<long double>(n))) : 0;
}

// Each interval of the run between two paired edges of one segment, against the capture's.
std::array<KindResidual, kKinds> intervals(const Run& run, const CaptureEdges& cap, const Options& opts) {
    // Running totals of one interval kind; the lengths are keyed by whole picoseconds so that
    // equal measurements share an entry and come out sorted for the median.
    struct Acc {
        long double ss = 0;
        double worst = 0;
        uint64_t count = 0, beyond = 0;
        std::map<int64_t, uint64_t> lengths;  // measured, in ps
    };
    std::array<Acc, kKinds> acc{};
    const double p = run.cand.period_ns;
    auto add = [&](Kind k, const Edge* a, const Edge& b) {
        // Callers may pass a start that has not been seen yet. Intervals across an inferred press
        // are dropped because the two segments have unrelated offsets.
        if (a == nullptr || !paired(run, *a) || !paired(run, b) || a->segment != b.segment) return;
        const double measured = cap_time(cap, b) - cap_time(cap, *a);
        const double model = p * static_cast<double>(b.cycle - a->cycle);
        const double err = measured - model;
        Acc& x = acc[static_cast<size_t>(k)];
        x.ss += static_cast<long double>(err) * err;
        // Compared by size but stored with its sign, so a positive worst means the capture's
        // interval is longer than the model's.
        if (std::fabs(err) > std::fabs(x.worst)) x.worst = err;
        x.count += 1;
        // The allowance grows with the interval: at 50 ppm, a measured 1,000,000 ns adds 50 ns to
        // the capture's resolution.
        if (std::fabs(err) > cap.resolution_ns + opts.drift_ppm * 1e-6 * std::fabs(measured)) x.beyond += 1;
        x.lengths[std::llround(measured * 1e3)] += 1;
    };
    // The latest edge of each sort, from which the next interval is measured. They point into
    // `run.seq`, which must not change during the walk.
    const Edge *rise = nullptr, *fall = nullptr, *data = nullptr, *latch = nullptr, *prev = nullptr;
    bool data_since_rise = false, hold_open = false, fall_in_frame = false, pause_since_latch = false;
    for (const Edge& e : run.seq) {
        // A pause is a quiet stretch on all three lines together. It is tested before the edge's
        // own kind, so a latch rise that ends a pause already finds the flag set and adds no frame
        // time.
        if (prev != nullptr && e.cycle - prev->cycle >= kPauseCycles) {
            add(Kind::Pause, prev, e);
            pause_since_latch = true;
        }
        prev = &e;
        switch (e.line) {
            case kClock:
                if (e.index % 2 == 0) {  // rising
                    // Set-up runs from the last data change before the rise, so several changes in
                    // one clock period give only the shortest time.
                    if (data_since_rise) add(Kind::Setup, data, e);
                    // The flag is cleared at each latch, so the low time that spans two frames is
                    // not counted as a clock low.
                    if (fall_in_frame) add(Kind::Low, fall, e);
                    rise = &e;
                    hold_open = true;
                    data_since_rise = false;
                } else {
                    add(Kind::High, rise, e);
                    fall = &e;
                    fall_in_frame = true;
                }
                break;
            case kData:
                // Only the first data change after a rise ends the hold time; later ones belong to
                // the set-up of the next rise.
                if (hold_open) add(Kind::Hold, rise, e);
                hold_open = false;
                data = &e;
                data_since_rise = true;
                break;
            default:
                if (e.index % 2 == 0) {  // rising
                    // Frame time runs from latch rise to latch rise, and a pause in between rules
                    // it out. The flags are then reset so that no set-up, hold or low time reaches
                    // across the latch.
                    if (!pause_since_latch) add(Kind::Frame, latch, e);
                    latch = &e;
                    pause_since_latch = false;
                    hold_open = false;
                    fall_in_frame = false;
                    data_since_rise = false;
                } else {
                    add(Kind::Latch, latch, e);
                }
                break;
        }
    }
    std::array<KindResidual, kKinds> out{};
    for (size_t k = 0; k < kKinds; ++k) {
        const Acc& x = acc[k];
        KindResidual& r = out[k];
        r.count = x.count;
        r.beyond = x.beyond;
        r.worst_ns = x.worst;
        r.rms_ns = x.count > 0 ? static_cast<double>(std::sqrt(x.ss / static_cast<long double>(x.count))) : 0;
        uint64_t seen = 0;
        for (const auto& [ps, c] : x.lengths) {
            seen += c;
            // This is the lower median: for lengths of 100 once, 110 twice and 130 once, `seen`
            // reaches 3 at 110, and 2 * 3 >= 4 stops there. A kind without intervals skips the
            // loop.
            if (2 * seen >= x.count) {
                r.median_ns = static_cast<double>(ps) / 1e3;
                break;
            }
        }
    }
    return out;
}

}  // namespace

// The names follow the order of Kind's values; a value outside them makes `at` throw
// std::out_of_range.
const char* to_string(Kind k) {
    static constexpr std::array<const char*, kKinds> names = {"clock high",  "clock low",  "set-up", "hold",
                                                              "latch pulse", "frame time", "pause"};
    return names.at(static_cast<size_t>(k));
}

// Tries every pair of flash and bus waits from 0 to `max_wait`, fits those that pair with the
// capture and keeps the one with the smallest rms error. Intervals are then worked out for that
// run alone.
Result calibrate(const core::Image& image, const CaptureEdges& capture, const Options& opts) {
    Result result;
    Run best_run;
    bool have = false;
    // Both ends of the range are included, so a `max_wait` of 3 makes 4 * 4 = 16 candidates.
    const size_t total = static_cast<size_t>(opts.max_wait + 1) * (opts.max_wait + 1);
    for (uint32_t flash = 0; flash <= opts.max_wait; ++flash) {
        for (uint32_t bus = 0; bus <= opts.max_wait; ++bus) {
            Run run = run_candidate(image, capture, opts, flash, bus);
            // The fit must come before the candidate is copied into the list, or the copy would
            // lack its period and error.
            if (run.cand.paired) fit(run, capture);
            result.candidates.push_back(run.cand);
            if (run.cand.paired && run.cand.period_ns > 0 &&
                (!have || run.cand.rms_ns < best_run.cand.rms_ns)) {
                // The strict comparison keeps the earlier candidate on a tie, the one with the
                // lower flash wait and then the lower bus wait.
                best_run = std::move(run);
                result.best = result.candidates.size() - 1;
                have = true;
            }
            if (opts.progress) opts.progress(result.candidates.size(), total);
        }
    }
    if (!have) {
        // The loops run at least once, so there is a first candidate; its reason, from zero waits,
        // speaks for all of them.
        throw CalibrationError("image/capture mismatch: " + result.candidates.front().mismatch);
    }
    // The period is in nanoseconds: 20 ns gives 50 MHz.
    result.clock_hz = 1e9 / best_run.cand.period_ns;
    result.kinds = intervals(best_run, capture, opts);
    result.press_latches = best_run.press_latches;
    result.inferred_presses = best_run.press_latches.size();
    result.excluded = best_run.excluded;
    // A kind with no intervals has nothing beyond the tolerance and so does not prevent this from
    // being true.
    result.explained = std::all_of(result.kinds.begin(), result.kinds.end(),
                                   [](const KindResidual& k) { return k.beyond == 0; });
    return result;
}

}  // namespace sim::calibrate
