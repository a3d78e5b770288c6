// The board behind `import ledsim` (board.h).
#include "python/board.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/capture/decode.h"
#include "sim/checks/compare.h"
#include "sim/debug/coverage.h"
#include "sim/effects/effects.h"
#include "sim/outputs/outputs.h"

namespace pyledsim {

// Runs a firmware image in a session and gives Python its frames, reports and files. The
// constructor checks the arguments, loads the image and hangs the frame store, link report and
// optional line log and coverage on the session as listeners. Presses and runs then drive the
// session, while the output methods replay what the store has kept into newly made sinks, so files
// can be written at any point between runs. Decoded captures fill the same kind of store, and a
// comparison replays such a store against a golden file.
const char* to_string(Stopped s) {
    switch (s) {
        case Stopped::UntilCycle: return "until_cycle";
        case Stopped::UntilMs: return "until_ms";
        case Stopped::UntilFrames: return "until_frames";
        case Stopped::Frames: return "frames";
        case Stopped::EffectsOnce: return "effects_once";
        case Stopped::Fault: return "fault";
        case Stopped::Silence: return "silence";
    }
    return "?";
}

// --- Board ------------------------------------------------------------------

namespace {

// Turns the Python arguments into a checked session spec. The check runs on a copy, so the
// placeholder path never reaches the spec that is returned.
sim::session::Spec spec_of(const std::string& image_path, std::optional<int> drivers, double clock_hz,
                           bool link_timing, const std::string& timing) {
    if (timing != "core" && timing != "one") {
        throw std::invalid_argument("timing: '" + timing + "' is neither 'core' nor 'one'");
    }
    sim::session::Spec spec;
    spec.image_path = image_path;
    // 0 stands for a driver count that was not given.
    spec.drivers = drivers ? *drivers : 0;
    spec.clock_hz = clock_hz;
    spec.timing.model = timing == "one" ? sim::core::Timing::One : sim::core::Timing::Core;
    spec.engine.link_timing = link_timing;
    // The arguments before the image, as before: an empty path is a
    // missing image to Python (ImageError), not a missing argument.
    sim::session::Spec named = spec;
    if (named.image_path.empty()) named.image_path = "IMAGE";
    sim::session::check(named);
    return spec;
}

}  // namespace

Board::Board(const std::string& image_path, std::optional<int> drivers, double clock_hz, bool link_timing,
             const std::string& timing, const Keep& keep) {
    sim::session::Spec spec = spec_of(image_path, drivers, clock_hz, link_timing, timing);
    // An absent value means every frame is kept, so 0 is refused rather than read as no limit.
    if (keep.frames && *keep.frames == 0) {
        throw std::invalid_argument(
            "keep_frames: 0 keeps nothing; give at least 1, or None to keep every frame");
    }
    // Loaded only after the argument checks, so a bad argument is reported before a bad file.
    sim::core::Image image = sim::core::Image::load_file(image_path);
    session_ = std::make_unique<sim::session::Session>(std::move(spec), std::move(image));
    // The store takes its driver count and clock from the session, not from the arguments, where
    // the driver count may be absent.
    const sim::core::RunInfo& info = session_->info();
    // Every frame kept: everything is. Only the newest: what is asked for.
    const bool all = !keep.frames;
    store_ = std::make_shared<FrameStore>(info.drivers, info.clock_hz, keep.frames);
    // An explicit choice wins; without one, line changes are kept only when all frames are.
    if (keep.lines.value_or(all)) {
        lines_ = std::make_unique<LineLog>(keep.frames);
        session_->add_sink(*lines_);
        store_->count_lines(lines_.get());
    } else {
        // The reason is fixed now, while it is known whether the caller declined or merely left
        // the default; vcd() throws it later.
        no_lines_ = keep.lines
                        ? "vcd(): this board was made with keep_lines=False and keeps no line changes: "
                          "make it with Board(..., keep_lines=True)"
                        : "vcd(): a board made with keep_frames keeps no line changes unless asked: "
                          "make it with Board(..., keep_frames=N, keep_lines=True)";
    }
    session_->add_sink(*store_);
    session_->add_sink(report_);
    if (link_timing) report_.use_timing(emulator().board().link.timing(), {});
    if (keep.coverage.value_or(all)) {
        // With coverage left at its default, an image that cannot be covered must not stop the
        // board from being made.
        try {
            coverage_ = std::make_unique<sim::debug::Coverage>(image_path, session_->image());
            emulator().observe(coverage_.get());
        } catch (const sim::debug::CoverageError& e) {
            if (keep.coverage) throw;  // asked for by name: refused before the run
            no_coverage_ = e.what();   // coverage() says so; the board runs without
        }
    } else {
        no_coverage_ = keep.coverage ? "coverage(): this board was made with coverage=False and counts none: "
                                       "make it with Board(..., coverage=True)"
                                     : "coverage(): a board made with keep_frames counts no coverage unless "
                                       "asked: make it with Board(..., keep_frames=N, coverage=True)";
    }
}

Board::~Board() = default;

Board::Busy::Busy(Board& b) : b_(b) {
    // The exchange tests and sets in one step, so of two threads arriving together only one sees
    // false and goes on.
    if (b_.busy_.exchange(true)) throw std::runtime_error("the board is running in another thread");
}

// Guards presses, runs and RAM writes. read() and the output methods do not call it, so a faulted
// board can still be examined.
void Board::check_alive() const {
    if (emulator().faulted()) {
        throw FaultedError("the core faulted: " + emulator().fault().describe() +
                           "; the board takes no more runs or presses (make a new Board)");
    }
}

void Board::press_at(uint64_t cycle) { session_->press_at(cycle); }

void Board::press_after_frame(uint64_t frame) {
    // A frame that has already latched would never come round again, so its press happens at once:
    // with 3 latches so far, frame 3 presses now and frame 4 is scheduled.
    if (frame <= emulator().latches()) {
        session_->press_now();
    } else {
        session_->press_after_frame(frame);
    }
}

void Board::press(const sim::checks::Press& at) {
    if (held_) throw std::invalid_argument("press: the button is held down; release() it first");
    check_alive();
    if (at.after_frame) {
        press_after_frame(at.value);
    } else {
        press_at(at.value);
    }
}

void Board::bounce(uint64_t contacts, uint64_t spacing, uint64_t from) {
    if (held_) throw std::invalid_argument("bounce: the button is held down; release() it first");
    check_alive();
    // A bounce starting at the current cycle or later goes to the session whole. With the clock at
    // 120, three contacts from 100 spaced by 50 instead take the loop below, as presses at 100,
    // 150 and 200.
    if (from >= cycle()) {
        session_->bounce(contacts, spacing, from);
        return;
    }
    // A bounce that began in the past: the contacts due by now press now,
    // the others at their cycles.
    for (uint64_t n = 0; n < contacts; ++n) press_at(from + n * spacing);
}

void Board::hold(const sim::checks::Press& at) {
    if (held_) throw std::invalid_argument("hold: the button is held down already");
    check_alive();
    if (at.after_frame) {
        // After a frame, a hold makes the same contact as a press; what sets it apart here is
        // held_, which refuses further presses until release().
        press_after_frame(at.value);
    } else {
        session_->hold(at.value);
    }
    // Set last, so a hold that throws leaves the button free.
    held_ = true;
}

// Works on a faulted board as well, since it only clears the flag.
void Board::release() {
    if (!held_) throw std::invalid_argument("release: the button is not held");
    held_ = false;  // letting go makes no contact
}

// Translates the one given request into a session stop, runs to it and says what ended the run. A
// fault is an ordinary return value; an interrupt and a stop that was not reached are exceptions.
Stopped Board::run(const RunRequest& r, const std::function<void()>& between) {
    check_alive();
    const int given = (r.until_frames ? 1 : 0) + (r.until_cycle ? 1 : 0) + (r.frames ? 1 : 0) +
                      (r.until_ms ? 1 : 0) + (r.effects_once ? 1 : 0);
    if (given != 1) {
        throw std::invalid_argument(
            "run: give exactly one of until_frames, until_ms, until_cycle, frames, effects_once");
    }
    sim::core::Emulator& emu = emulator();
    sim::session::Stop stop;
    Stopped wanted = Stopped::UntilCycle;
    if (r.until_ms) {
        // The finite test also catches NaN, which would pass the comparison with 0.
        if (!std::isfinite(*r.until_ms) || *r.until_ms < 0) {
            throw std::invalid_argument("until_ms: " + std::to_string(*r.until_ms) +
                                        " is not a non-negative number of ms");
        }
        stop.ms = *r.until_ms;
        wanted = Stopped::UntilMs;
    } else if (r.until_cycle) {
        stop.cycle = *r.until_cycle;
    } else if (r.until_frames) {
        stop.frames = *r.until_frames;
        wanted = Stopped::UntilFrames;
    } else if (r.frames) {
        // Counts from the frames already latched: after 10, asking for 5 more stops at 15.
        // until_frames above is the total since the start.
        stop.frames = emu.latches() + *r.frames;
        wanted = Stopped::Frames;
    } else {
        // The presence of one effect routine's symbol decides whether the image qualifies.
        if (!session_->image().has_symbol(sim::effects::kRoutines[1])) {
            throw std::invalid_argument(image_path() +
                                        ": effects_once needs an image with the effect routines");
        }
        if (emu.cycles() != 0) throw std::invalid_argument("effects_once runs from reset: use a new Board");
        stop.effects_once = true;
        wanted = Stopped::EffectsOnce;
    }
    // Already there: nothing to run.
    if ((stop.cycle && *stop.cycle <= emu.cycles()) ||
        (stop.ms && static_cast<uint64_t>(*stop.ms * clock_hz() / 1000.0) <= emu.cycles()) ||
        (stop.frames && *stop.frames <= emu.latches())) {
        // The session is not entered, so between() is not called either. At 48 MHz, 2.5 ms is
        // 120000 cycles, and a board at or past that returns here; so does a request for 0 more
        // frames.
        return wanted;
    }
    sim::session::Progress progress;
    bool interrupted = false;
    // The interrupt is caught inside the callback and turned into a cancel request, so the session
    // ends its run in its own way instead of being unwound by the exception. It is thrown again
    // once run() has returned.
    progress.between_slices = [&](uint64_t) {
        // Once interrupted, slices that still arrive must not call between() again.
        if (interrupted) return;
        try {
            between();
        } catch (const Interrupted&) {
            interrupted = true;
            session_->cancel().request();
        }
    };
    const sim::session::Outcome out = session_->run(stop, &progress);
    // Cleared before anything below can throw; otherwise the request would linger and cut short
    // the next run.
    session_->cancel().clear();  // the board runs on from where it stopped
    // Tested first, so an interrupt is reported even if the run ended for another reason in the
    // same slice.
    if (interrupted || out.reason == sim::core::StopReason::Interrupted) throw Interrupted();
    if (out.reason == sim::core::StopReason::Fault) return Stopped::Fault;
    if (!out.stop_reached()) throw StopNotReached("stopped " + out.stopped_by());
    return wanted;
}

std::vector<uint8_t> Board::read(uint32_t addr, size_t size) const {
    // The limit of 1 MiB is checked before the buffer is allocated, so an absurd size costs no
    // memory.
    if (size > 0x100000)
        throw AccessError("read: " + std::to_string(size) + " bytes is more than the memory map holds");
    std::vector<uint8_t> out(size);
    // Reading 0 bytes succeeds at any address, mapped or not.
    if (size != 0 && !emulator().peek(addr, out.data(), size)) {
        std::ostringstream m;
        m << "read: nothing mapped in 0x" << std::hex << addr << "..0x" << (uint64_t{addr} + size - 1);
        throw AccessError(m.str());
    }
    return out;
}

void Board::write(uint32_t addr, const std::vector<uint8_t>& bytes) {
    check_alive();
    // Summed in 64 bits, so a range running past 0xFFFFFFFF cannot wrap round and look like RAM.
    // The end is exclusive, so a write may finish exactly at the last RAM byte.
    const uint64_t end = uint64_t{addr} + bytes.size();
    if (addr < sim::core::kRamBase || end > uint64_t{sim::core::kRamBase} + sim::core::kRamSize) {
        std::ostringstream m;
        m << "write: 0x" << std::hex << addr << "..0x" << (bytes.empty() ? uint64_t{addr} : end - 1)
          << " is not in RAM (0x" << sim::core::kRamBase << "..0x"
          << (sim::core::kRamBase + sim::core::kRamSize - 1) << ")";
        throw AccessError(m.str());
    }
    // Comes after the range check, so even an empty write needs an address in RAM or just past its
    // end.
    if (bytes.empty()) return;
    if (!emulator().poke(addr, bytes.data(), bytes.size())) throw AccessError("write: RAM refused the write");
}

sim::core::Symbol Board::symbol(const std::string& name) const {
    auto s = session_->image().symbol(name);
    if (!s) throw UnknownSymbol("unknown symbol '" + name + "' in " + image_path());
    return *s;
}

const sim::checks::LinkReport& Board::link_report() {
    // Closes the report at the present cycle on each request, because the board may have run on
    // since the last one.
    report_.end(cycle());
    return report_;
}

std::string Board::link_report_text() {
    std::ostringstream out;
    link_report().print(out);
    return out.str();
}

// Builds the sinks the options ask for and feeds each the stored frames in turn. The store stays
// locked across all of them, and the replay ends at the current cycle, not at the last frame.
void Board::from_stream(const sim::outputs::Options& opts) {
    const sim::core::RunInfo& info = session_->info();
    auto sinks = sim::outputs::make_sinks(opts, info);
    const auto locked = store_->lock();
    for (const auto& s : sinks) store_->replay(*s, info, cycle());
}

void Board::gif(const std::string& path, double speed, bool driver_scaling) {
    sim::outputs::Options o;
    o.gif = path;
    o.speed = speed;
    o.driver_scaling = driver_scaling;
    from_stream(o);
}

void Board::timeline(const std::string& path, double slice_ms, bool driver_scaling) {
    sim::outputs::Options o;
    o.timeline = path;
    o.timeline_slice_ms = slice_ms;
    o.driver_scaling = driver_scaling;
    from_stream(o);
}

void Board::snapshot(const std::string& path, bool driver_scaling) {
    sim::outputs::Options o;
    o.snapshot = path;
    o.driver_scaling = driver_scaling;
    from_stream(o);
}

void Board::frames_log(const std::string& path) {
    sim::outputs::Options o;
    o.frames = path;
    from_stream(o);
}

void Board::vcd(const std::string& path, bool markers, uint64_t frames) {
    sim::outputs::Options o;
    o.vcd = path;
    o.vcd_markers = markers;
    o.vcd_frames = frames;
    // Refused before a sink is made for the path.
    if (!lines_) throw NotKept(no_lines_);
    const sim::core::RunInfo& info = session_->info();
    auto sinks = sim::outputs::make_sinks(o, info);
    const auto locked = store_->lock();
    // Goes round from_stream() because this replay also needs the line log; the options name one
    // output, so the first sink is the one wanted.
    store_->replay(*sinks.at(0), info, cycle(), *lines_);
}

// Builds the whole text in memory, writes it beside the target and renames it into place, so a
// failed write leaves an earlier file at the path as it was.
void Board::coverage(const std::string& path) {
    if (!coverage_) throw sim::debug::CoverageError(no_coverage_);
    std::string test_name;
    for (const char c : std::filesystem::path(image_path()).stem().string()) {
        // Anything but letters and digits becomes an underscore: an image blink-v2.out gives the
        // name blink_v2.
        test_name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    }
    std::ostringstream text;
    coverage_->write_lcov(text, test_name);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << text.str();
        // Closed before the test, since buffered data may fail to reach the disk only at this
        // point.
        f.close();
        if (!f) {
            std::filesystem::remove(tmp);
            throw sim::outputs::OutputError("cannot write '" + path + "'");
        }
    }
    std::filesystem::rename(tmp, path);
}

std::shared_ptr<FrameStore> decode(const std::string& path, int drivers, double clock_hz,
                                   const std::string& map) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(clock_hz >= 1e3 && clock_hz <= 1e10)) {
        throw std::invalid_argument("clock: " + std::to_string(clock_hz) + " not in [1000 - 1e10] Hz");
    }
    // 0 means the count was not given: it goes to the decoder as 0, while the store starts out
    // with 1 driver.
    if (drivers != 0 && drivers != 1 && drivers != 4) {
        throw std::invalid_argument("drivers: " + std::to_string(drivers) + " not in {1, 4}");
    }
    auto store = std::make_shared<FrameStore>(drivers == 0 ? 1 : drivers, clock_hz);
    sim::capture::CliOptions opts;
    opts.decode = path;
    opts.map = map;
    std::ostringstream summary;  // the command line's summary: not wanted here
    // A second sink beside the store, there only to catch the cycle at which the capture ends.
    struct End : sim::core::FrameSink {
        uint64_t cycle = 0;
        void end(uint64_t c) override { cycle = c; }
    } end;
    sim::capture::decode(opts, drivers, clock_hz, {}, {}, summary, {store.get(), &end});
    store->from_capture = true;
    store->end_cycle = end.cycle;
    return store;
}

// Replays the frames into a comparison built from the golden file, using the store's own clock.
// The printed report supplies both the text and the verdict; the counts are read from the result
// afterwards.
CompareOutcome compare(const FrameStore& frames, const std::string& golden, bool effects,
                       uint64_t end_cycle) {
    auto cmp = sim::checks::Comparison::from_file(golden, frames.clock_hz());
    // Has to be settled before the replay, which feeds the frames through the comparison.
    if (!effects) cmp.ignore_effects();
    {
        // Held for the replay only; the report needs nothing more from the store.
        const auto held = frames.lock();
        frames.replay(cmp, {golden, frames.drivers(), frames.clock_hz()}, end_cycle);
    }
    std::ostringstream text;
    CompareOutcome out;
    out.ok = cmp.print(text, golden);
    out.text = text.str();
    const auto r = cmp.result();
    out.expected = r.frames_expected;
    out.compared = r.frames_compared;
    out.differing = r.frames_differing;
    return out;
}

}  // namespace pyledsim
