// The board behind `import ledsim` (board.h).
#include "python/board.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/capture/decode.h"
#include "sim/checks/compare.h"
#include "sim/checks/scenario.h"
#include "sim/debug/coverage.h"
#include "sim/outputs/frame_log.h"
#include "sim/outputs/outputs.h"
#include "sim/session/run.h"

namespace pyledsim {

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

sim::core::Options emulator_options(int drivers, sim::core::Timing timing) {
    sim::core::Options o;
    o.drivers = drivers;
    o.timing.model = timing;
    o.keep_latches = 16;  // the frame store keeps them all
    return o;
}

}  // namespace

Board::Board(const std::string& image_path, std::optional<int> drivers, double clock_hz, bool link_timing,
             const std::string& timing)
    : path_(image_path), timing_(link_timing) {
    if (timing != "core" && timing != "one") {
        throw std::invalid_argument("timing: '" + timing + "' is neither 'core' nor 'one'");
    }
    model_ = timing == "one" ? sim::core::Timing::One : sim::core::Timing::Core;
    if (!(clock_hz >= 1e3 && clock_hz <= 1e10)) {
        throw std::invalid_argument("clock: " + std::to_string(clock_hz) + " not in [1000 - 1e10] Hz");
    }
    if (drivers && *drivers != 1 && *drivers != 4) {
        throw std::invalid_argument("drivers: " + std::to_string(*drivers) + " not in {1, 4}");
    }
    hz_ = clock_hz;
    image_ = sim::core::Image::load_file(image_path);
    drivers_ = drivers ? *drivers : (image_.has_symbol("GSdata4") ? 4 : 1);
    emu_ = std::make_unique<sim::core::Emulator>(image_, emulator_options(drivers_, model_));
    effects_ = std::make_unique<sim::effects::Tracker>(*emu_);
    store_ = std::make_shared<FrameStore>(drivers_, hz_);
    emu_->add_sink(lines_);
    store_->count_lines(&lines_);
    emu_->add_sink(*store_);
    emu_->add_sink(report_);
    store_->begin(info());
    report_.begin(info());
    if (timing_) {
        emu_->board().link.measure_timing(true);
        report_.use_timing(emu_->board().link.timing(), {});
    }
    try {
        coverage_ = std::make_unique<sim::debug::Coverage>(path_, image_);
        emu_->observe(coverage_.get());
    } catch (const sim::debug::CoverageError& e) {
        no_coverage_ = e.what();  // coverage() says so; the board runs without
    }
}

Board::~Board() = default;

void Board::check_alive() const {
    if (emu_->faulted()) {
        throw FaultedError("the core faulted: " + emu_->fault().describe() +
                           "; the board takes no more runs or presses (make a new Board)");
    }
}

void Board::press_now() {
    check_alive();
    emu_->press_now();
}

void Board::press_at(uint64_t cycle) {
    check_alive();
    if (cycle <= emu_->cycles()) {
        press_now();
        return;
    }
    emu_->press_at_cycle(cycle);
}

void Board::press_after_frame(uint64_t frame) {
    check_alive();
    if (frame <= emu_->latches()) {
        press_now();
        return;
    }
    emu_->press_after_latch(frame);
}

Stopped Board::run(const RunRequest& r, const std::function<void()>& between) {
    check_alive();
    const int given = (r.until_frames ? 1 : 0) + (r.until_cycle ? 1 : 0) + (r.frames ? 1 : 0) +
                      (r.until_ms ? 1 : 0) + (r.effects_once ? 1 : 0);
    if (given != 1) {
        throw std::invalid_argument(
            "run: give exactly one of until_frames, until_ms, until_cycle, frames, effects_once");
    }
    sim::session::Stop stop;
    Stopped wanted = Stopped::UntilCycle;
    if (r.until_ms) {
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
        stop.frames = emu_->latches() + *r.frames;
        wanted = Stopped::Frames;
    } else {
        if (!image_.has_symbol(sim::effects::kRoutines[1])) {
            throw std::invalid_argument(path_ + ": effects_once needs an image with the effect routines");
        }
        if (emu_->cycles() != 0) throw std::invalid_argument("effects_once runs from reset: use a new Board");
        stop.effects_once = true;
        wanted = Stopped::EffectsOnce;
    }
    // Already there: nothing to run.
    if ((stop.cycle && *stop.cycle <= emu_->cycles()) ||
        (stop.ms && static_cast<uint64_t>(*stop.ms * hz_ / 1000.0) <= emu_->cycles()) ||
        (stop.frames && *stop.frames <= emu_->latches())) {
        return wanted;
    }
    sim::session::Progress progress;
    progress.clock_hz = hz_;
    bool interrupted = false;
    progress.between_slices = [&](uint64_t) {
        if (interrupted) return;
        try {
            between();
        } catch (const Interrupted&) {
            interrupted = true;
            emu_->request_stop();
        }
    };
    const sim::session::Presser presser{[this](uint64_t c) { press_at(c); },
                                    [this](uint64_t f) { press_after_frame(f); }};
    const sim::session::Outcome out = sim::session::to_stop(*emu_, *effects_, stop, hz_, presser, progress);
    emu_->clear_stop();
    if (interrupted || out.reason == sim::core::StopReason::Interrupted) throw Interrupted();
    if (out.reason == sim::core::StopReason::Fault) return Stopped::Fault;
    if (out.gave_up) return Stopped::Silence;
    if (stop.effects_once && out.reason != sim::core::StopReason::Condition) return Stopped::Silence;
    return wanted;
}

std::vector<uint8_t> Board::read(uint32_t addr, size_t size) const {
    if (size > 0x100000)
        throw AccessError("read: " + std::to_string(size) + " bytes is more than the memory map holds");
    std::vector<uint8_t> out(size);
    if (size != 0 && !emu_->peek(addr, out.data(), size)) {
        std::ostringstream m;
        m << "read: nothing mapped in 0x" << std::hex << addr << "..0x" << (uint64_t{addr} + size - 1);
        throw AccessError(m.str());
    }
    return out;
}

void Board::write(uint32_t addr, const std::vector<uint8_t>& bytes) {
    check_alive();
    const uint64_t end = uint64_t{addr} + bytes.size();
    if (addr < sim::core::kRamBase || end > uint64_t{sim::core::kRamBase} + sim::core::kRamSize) {
        std::ostringstream m;
        m << "write: 0x" << std::hex << addr << "..0x" << (bytes.empty() ? uint64_t{addr} : end - 1)
          << " is not in RAM (0x" << sim::core::kRamBase << "..0x"
          << (sim::core::kRamBase + sim::core::kRamSize - 1) << ")";
        throw AccessError(m.str());
    }
    if (bytes.empty()) return;
    if (!emu_->poke(addr, bytes.data(), bytes.size())) throw AccessError("write: RAM refused the write");
}

sim::core::Symbol Board::symbol(const std::string& name) const {
    auto s = image_.symbol(name);
    if (!s) throw UnknownSymbol("unknown symbol '" + name + "' in " + path_);
    return *s;
}

const sim::checks::LinkReport& Board::link_report() {
    report_.end(emu_->cycles());
    return report_;
}

std::string Board::link_report_text() {
    std::ostringstream out;
    link_report().print(out);
    return out.str();
}

void Board::from_stream(const sim::outputs::Options& opts) {
    auto sinks = sim::outputs::make_sinks(opts, info());
    const auto held = store_->lock();
    for (const auto& s : sinks) store_->replay(*s, info(), emu_->cycles());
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
    auto sinks = sim::outputs::make_sinks(o, info());
    const auto held = store_->lock();
    store_->replay(*sinks.at(0), info(), emu_->cycles(), lines_);
}

void Board::coverage(const std::string& path) {
    if (!coverage_) throw sim::debug::CoverageError(no_coverage_);
    std::string test_name;
    for (const char c : std::filesystem::path(path_).stem().string()) {
        test_name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    }
    std::ostringstream text;
    coverage_->write_lcov(text, test_name);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << text.str();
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
    if (!(clock_hz >= 1e3 && clock_hz <= 1e10)) {
        throw std::invalid_argument("clock: " + std::to_string(clock_hz) + " not in [1000 - 1e10] Hz");
    }
    if (drivers != 0 && drivers != 1 && drivers != 4) {
        throw std::invalid_argument("drivers: " + std::to_string(drivers) + " not in {1, 4}");
    }
    auto store = std::make_shared<FrameStore>(drivers == 0 ? 1 : drivers, clock_hz);
    sim::capture::CliOptions opts;
    opts.decode = path;
    opts.map = map;
    std::ostringstream summary;  // the command line's summary: not wanted here
    struct End : sim::core::FrameSink {
        uint64_t cycle = 0;
        void end(uint64_t c) override { cycle = c; }
    } end;
    sim::capture::decode(opts, drivers, clock_hz, {}, {}, summary, {store.get(), &end});
    store->from_capture = true;
    store->end_cycle = end.cycle;
    return store;
}

CompareOutcome compare(const FrameStore& frames, const std::string& golden, bool effects,
                       uint64_t end_cycle) {
    auto cmp = sim::checks::Comparison::from_file(golden, frames.clock_hz());
    if (!effects) cmp.ignore_effects();
    {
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
