// ledsim --decode: reading the capture, the chain length and the sample
// period from its first frames, the outputs and checks, and the summary.
#include "sim/capture/decode.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "sim/capture/decoder.h"
#include "sim/capture/reader.h"
#include "sim/checks/frame_checks.h"
#include "sim/checks/summary.h"
#include "sim/outputs/progress.h"

namespace sim::capture {

namespace {

// Changes read ahead to find the chain length and the sample period; a
// capture that has not latched a whole frame by then is taken as one driver.
constexpr size_t kLookahead = 1 << 20;

std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string duration(double seconds) {
    if (seconds >= 1e-3) return fixed(seconds * 1e3, 3) + " ms";
    if (seconds >= 1e-6) return fixed(seconds * 1e6, 3) + " us";
    return fixed(seconds * 1e9, 3) + " ns";
}

std::string rate(double hz, int digits = 6) {
    char buf[64];
    // The unit whose value is at least 1 (a rate from a period, 1 / 1e-9,
    // may fall just below a whole 1e9).
    hz *= 1 + 1e-12;
    if (hz >= 1e9) {
        std::snprintf(buf, sizeof buf, "%.*g GHz", digits, hz / 1e9);
    } else if (hz >= 1e6) {
        std::snprintf(buf, sizeof buf, "%.*g MHz", digits, hz / 1e6);
    } else if (hz >= 1e3) {
        std::snprintf(buf, sizeof buf, "%.*g kHz", digits, hz / 1e3);
    } else {
        std::snprintf(buf, sizeof buf, "%.*g Hz", digits, hz);
    }
    return buf;
}

// Faults of a live stream as they happen (the first kShown; the summary
// counts them all).
class FaultPrinter : public sim::core::FrameSink {
public:
    static constexpr uint64_t kShown = 100;
    FaultPrinter(std::ostream& out, double clock_hz) : out_(out), clock_hz_(clock_hz) {}
    void fault(const model::ProtocolFault& f) override {
        if (++seen_ > kShown) return;
        out_ << "fault at " << fixed(static_cast<double>(f.time) * 1e3 / clock_hz_, 3)
             << " ms: " << f.describe()
             << (seen_ == kShown ? " (further faults are counted in the summary)" : "") << "\n"
             << std::flush;
    }

private:
    std::ostream& out_;
    double clock_hz_;
    uint64_t seen_ = 0;
};

}  // namespace

int decode(const CliOptions& opts, int drivers, double clock_hz, const sim::outputs::Options& out_opts,
           const sim::checks::CliOptions& checks, std::ostream& out,
           const std::vector<sim::core::FrameSink*>& extra, DecodeView* served, const core::Cancel* cancel) {
    const std::string& path = opts.decode;
    const std::unique_ptr<CaptureReader> capture = open_capture(path, cancel);
    CaptureReader& reader = *capture;
    const Header& header = reader.read_header();
    const std::array<size_t, 3> lines = find_lines(header, opts.map, path);
    for (uint8_t k = 0; k < 3; ++k) reader.watch(lines[k], k);

    const bool live = reader.live();

    // Read ahead until a few whole frames have latched (a live stream: one,
    // so that the lamps show at once).
    std::vector<Change> ahead, batch;
    bool more = true;
    Preview seen;
    while (more && ahead.size() < kLookahead) {
        more = reader.next(batch, 65536);
        ahead.insert(ahead.end(), batch.begin(), batch.end());
        seen = preview(ahead);
        if (whole_latches(seen) >= (live ? 1 : kWholeLatchesWanted)) break;
    }
    const int inferred = drivers_from(seen);
    std::string chain_note;
    if (drivers != 0) {
        chain_note = " (--drivers)";
    } else if (inferred != 0) {
        drivers = inferred;
        chain_note = " (" + std::to_string(drivers * model::kFrameBits) + " bits per latch)";
    } else {
        drivers = 1;
        chain_note = " (assumed: no whole frame latched after a multiple of 769 bits)";
    }

    double period = 0;  // in the capture's time unit
    std::string period_note;
    if (header.sample_rate) {
        period = 1.0 / *header.sample_rate / header.unit_seconds();
        period_note =
            duration(1.0 / *header.sample_rate) + " (" + rate(*header.sample_rate) + ", stated in the file)";
    } else if (const SamplePeriod found = sample_period(ahead); found.how != SamplePeriod::How::None) {
        period = found.units;
        const double seconds = period * header.unit_seconds();
        period_note = duration(seconds) + " (" + rate(1.0 / seconds, 4) +
                      (found.how == SamplePeriod::How::Grid
                           ? ", the time grid of the first frames)"
                           : ", the common step of the first frames' time stamps, each rounded to " +
                                 header.timescale() + ")");
    } else {
        period_note = "unknown (no two time stamps): no glitch check";
    }

    const sim::core::RunInfo info{path, drivers, clock_hz};
    std::vector<std::unique_ptr<sim::core::FrameSink>> sinks = sim::outputs::make_sinks(out_opts, info);
    sim::checks::FrameChecks frame_checks(checks, info, false);
    sim::checks::Summary summary;

    Decoder decoder(drivers, period, header.unit_seconds(), clock_hz);
    decoder.allow_cut_off_start(seen.active_start);
    if (frame_checks.wants_timing()) {
        // Measured in the capture's own time, shown in cycles at the clock.
        decoder.measure_timing(true);
        frame_checks.use_timing(decoder.timing(), header.unit_seconds());
    }
    std::vector<sim::core::FrameSink*> all{&summary};
    for (auto& s : sinks) all.push_back(s.get());
    all.insert(all.end(), extra.begin(), extra.end());
    for (sim::core::FrameSink* s : all) s->begin(info);
    for (sim::core::FrameSink* s : frame_checks.begin()) decoder.add_sink(*s);
    for (sim::core::FrameSink* s : all) decoder.add_sink(*s);
    if (served) {
        served->start(drivers, out_opts.driver_scaling);
        decoder.add_sink(*served);
    }
    FaultPrinter fault_printer(out, clock_hz);
    if (live) decoder.add_sink(fault_printer);

    // Between reads: the view told how far the capture has come.
    auto update = [&] {
        if (!served) return;
        std::string fault;
        if (!decoder.first_faults().empty()) fault = decoder.first_faults().front().describe();
        served->reached(decoder.observer().last_change_time(), decoder.frames(), fault);
    };
    sim::outputs::ProgressLine line(!live && reader.size() > 0);
    const double total = static_cast<double>(reader.size());
    char text[80];
    decoder.feed(ahead.data(), ahead.size());
    update();
    ahead.clear();
    ahead.shrink_to_fit();
    while (more) {
        more = reader.next(batch, 65536);
        decoder.feed(batch.data(), batch.size());
        if (line.on()) {
            const double read = static_cast<double>(reader.bytes_read());
            std::snprintf(text, sizeof text, "%.0f of %.0f MB decoded", read / 1e6, total / 1e6);
            line.show(read / total, text);
        }
        update();
    }
    line.done();
    if (served) served->stop();
    decoder.finish(reader.time());
    const uint64_t end = decoder.end_cycle();
    for (sim::core::FrameSink* s : all) s->end(end);

    const auto ms = [&](uint64_t cycles) {
        return fixed(static_cast<double>(cycles) * 1e3 / clock_hz, 3) + " ms";
    };
    const Signal& sd = header.signals[lines[0]];
    const Signal& sc = header.signals[lines[1]];
    const Signal& sl = header.signals[lines[2]];
    out << "capture: " << (live ? "standard input" : path) << " (";
    if (header.per_sample) {
        out << reader.kind() << ", " << rate(*header.sample_rate);
    } else {
        out << "timescale " << header.timescale() << (header.timescale_given ? "" : ", none given");
    }
    out << ", " << header.signals.size() << " signal" << (header.signals.size() == 1 ? "" : "s") << ")\n";
    out << "lines: data " << sd.path() << ", sclk " << sc.path() << ", latch " << sl.path() << "\n";
    out << "sample period: " << period_note << "\n";
    out << "chain: " << drivers << (drivers == 1 ? " driver" : " drivers") << chain_note << "\n";
    const double seconds = static_cast<double>(reader.time() - decoder.first_time()) * header.unit_seconds();
    out << "decoded: " << decoder.changes() << " changes, " << duration(seconds) << " of capture, " << end
        << " cycles at " << clock_hz / 1e6 << " MHz\n";
    out << "frames: " << summary.frames();
    for (const auto& [kind, n] : summary.kinds()) out << ", " << kind << " " << n;
    out << "\n";
    if (decoder.partial_start()) {
        out << "start: the capture begins inside a frame; its last " << decoder.partial_bits()
            << " bits, latched at " << ms(decoder.partial_cycle()) << ", are skipped\n";
    }
    if (decoder.observer().bits_since_latch() != 0) {
        out << "end: " << decoder.observer().bits_since_latch()
            << " bits after the last latch (the capture ends inside a frame)\n";
    }
    out << "protocol faults: " << decoder.faults() << "\n";
    for (const auto& f : decoder.first_faults()) out << "  " << ms(f.time) << ": " << f.describe() << "\n";
    if (decoder.faults() > decoder.first_faults().size()) {
        out << "  ... " << decoder.faults() - decoder.first_faults().size() << " more\n";
    }
    // Faults from lines that look swapped: on a working link the clock
    // changes most (twice a bit), the data at most once a bit, the latch
    // twice a frame. Counts in another order name the mapping they suggest.
    if (decoder.faults() != 0) {
        const auto& e = decoder.edges();
        std::array<uint8_t, 3> by_count = {kSlotData, kSlotClock, kSlotLatch};
        std::sort(by_count.begin(), by_count.end(), [&](uint8_t a, uint8_t b) { return e[a] > e[b]; });
        // by_count[0] changes most: the clock; [1] the data; [2] the latch.
        const bool distinct = e[by_count[0]] > e[by_count[1]] && e[by_count[1]] > e[by_count[2]];
        if (distinct && (by_count[0] != kSlotClock || by_count[1] != kSlotData)) {
            const Signal* as[3] = {&header.signals[lines[by_count[1]]], &header.signals[lines[by_count[0]]],
                                   &header.signals[lines[by_count[2]]]};
            out << "hint: the lines look swapped: the one taken as data changes " << e[kSlotData]
                << " times, as sclk " << e[kSlotClock] << ", as latch " << e[kSlotLatch]
                << " (a link's clock changes most, its latch least): try --map data=" << as[0]->name
                << ",sclk=" << as[1]->name << ",latch=" << as[2]->name << "\n";
        }
    }
    // No latch at all is a finding: a probe on the wrong pin records a quiet line.
    const bool silent = decoder.frames() == 0 && !decoder.partial_start();
    if (silent) {
        const auto& e = decoder.edges();
        out << "no latch in the capture: data " << e[kSlotData] << " changes, sclk " << e[kSlotClock]
            << " changes, latch " << e[kSlotLatch] << " changes (check the probes and --map)\n";
    }
    const int checked = frame_checks.finish(end, out);
    return decoder.faults() != 0 || checked != 0 || silent ? 1 : 0;
}

}  // namespace sim::capture
