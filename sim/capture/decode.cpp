// ledsim --decode: reading the capture, the chain length and the sample
// period from its first frames, the outputs and checks, and the summary.
#include "sim/capture/decode.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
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
#include "sim/serve/hub.h"
#include "sim/serve/listen.h"
#include "sim/serve/server.h"
#include "sim/serve/view.h"
#include "sim/checks/summary.h"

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

// Progress on standard error while it is a terminal: the share of the file read.
class Progress {
public:
    explicit Progress(uint64_t total) : on_(total > 0 && isatty(STDERR_FILENO) != 0), total_(total) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }
    void show(uint64_t bytes) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r[%5.1f%%] %.0f of %.0f MB decoded",
                     100.0 * static_cast<double>(bytes) / static_cast<double>(total_),
                     static_cast<double>(bytes) / 1e6, static_cast<double>(total_) / 1e6);
        std::fflush(stderr);
    }

private:
    bool on_;
    uint64_t total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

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

// The board in a browser while a capture decodes: the view server's page,
// fed by the decoder's frames instead of a run. Presses and pauses from the
// page are taken and answered but cannot reach a recorded board.
class Served {
public:
    Served(const std::string& at, double clock_hz, std::ostream& err)
        : listen_(sim::serve::parse_listen(at)), clock_hz_(clock_hz) {
        if (!sim::serve::is_loopback(listen_.host)) {
            err << "ledsim: warning: " << listen_.host
                << " is not a loopback address: anyone who reaches this machine there can watch the "
                   "capture\n";
        }
        server_ = std::make_unique<sim::serve::Server>(hub_, listen_);
        std::cout << "ledsim: the board is at " << server_->url() << " (Ctrl-C stops)\n" << std::flush;
        publish(0, nullptr);
        server_->start();
        answering_ = std::thread([this] { answer(); });
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;
    ~Served() { stop(); }

    void watch(Decoder& decoder, int drivers, bool driver_scaling) {
        view_ = std::make_unique<sim::serve::ViewSink>(drivers, driver_scaling);
        decoder.add_sink(*view_);
    }
    // Between reads: a new snapshot when a frame latched or some time has
    // passed.
    void update(const Decoder& decoder) {
        const auto now = std::chrono::steady_clock::now();
        if (decoder.frames() == frames_ && now - published_ < std::chrono::milliseconds(50)) return;
        frames_ = decoder.frames();
        std::string fault;
        if (!decoder.first_faults().empty()) fault = decoder.first_faults().front().describe();
        publish(decoder.observer().last_change_time(), &fault);
    }
    void stop() {
        if (!server_) return;
        hub_.close();
        if (answering_.joinable()) answering_.join();
        server_->stop();
        server_.reset();
    }

private:
    // The page's commands, answered at once on a thread of their own: the
    // decoding thread may sit in a read of a slow stream for any time, and
    // the page's requests wait only so long. The answer is the newest
    // snapshot, which the decoding thread keeps current. The thread sleeps
    // until a command comes or the hub closes.
    void answer() {
        while (!hub_.closed()) {
            hub_.wait_for_work(sim::serve::Hub::Clock::now() + std::chrono::hours(1));
            auto commands = hub_.take_commands();
            if (!commands.empty()) hub_.applied(commands.back().first);
        }
    }
    void publish(uint64_t cycle, const std::string* fault) {
        sim::serve::Snapshot s;
        s.cycle = cycle;
        s.clock_hz = clock_hz_;
        if (view_) view_->fill(s);
        if (fault) s.fault = *fault;
        hub_.publish(s);
        published_ = std::chrono::steady_clock::now();
    }

    sim::serve::Listen listen_;
    double clock_hz_;
    sim::serve::Hub hub_;
    std::unique_ptr<sim::serve::Server> server_;
    std::unique_ptr<sim::serve::ViewSink> view_;
    std::thread answering_;
    uint64_t frames_ = 0;
    std::chrono::steady_clock::time_point published_{};
};

}  // namespace

void add_options(CLI::App& app, CliOptions& opts) {
    const std::string group = "Capture";
    app.add_option("--decode", opts.decode,
                   "Decode a capture of the link lines instead of running an image: a VCD from a\n"
                   "logic analyser or a simulator, a sigrok session (.sr) or sigrok CSV; '-' reads\n"
                   "a VCD stream on standard input (sigrok-cli --continuous -O vcd | ...). Takes\n"
                   "the output options and --live, --serve, --compare, --link-report,\n"
                   "--link-timing, --drivers (default: from the bits per latch) and --clock\n"
                   "(the processor clock that cycle counts are given at)")
        ->option_text("CAPTURE.vcd")
        ->group(group);
    app.add_option("--map", opts.map,
                   "The capture's names of the lines, e.g. data=D0,sclk=D1,latch=D2 (default: the\n"
                   "signals named data, sclk and latch, in any scope, any case)")
        ->option_text("LINE=NAME,...")
        ->group(group);
}

int decode(const CliOptions& opts, int drivers, double clock_hz, const sim::outputs::Options& out_opts,
           const sim::checks::CliOptions& checks, std::ostream& out,
           const std::vector<sim::core::FrameSink*>& extra) {
    const std::string& path = opts.decode;
    const std::unique_ptr<CaptureReader> capture = open_capture(path);
    CaptureReader& reader = *capture;
    // The browser view, from the start: a live stream's header may come late.
    std::unique_ptr<Served> served;
    if (!opts.serve.empty()) served = std::make_unique<Served>(opts.serve, clock_hz, std::cerr);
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
    if (served) served->watch(decoder, drivers, out_opts.driver_scaling);
    FaultPrinter fault_printer(out, clock_hz);
    if (live) decoder.add_sink(fault_printer);

    Progress progress(live ? 0 : reader.size());
    decoder.feed(ahead.data(), ahead.size());
    if (served) served->update(decoder);
    ahead.clear();
    ahead.shrink_to_fit();
    while (more) {
        more = reader.next(batch, 65536);
        decoder.feed(batch.data(), batch.size());
        progress.show(reader.bytes_read());
        if (served) served->update(decoder);
    }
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
