// The session of one run; see session.h.
#include "sim/session/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <optional>
#include <sstream>

#include "model/ports.h"
#include "sim/checks/results.h"
#include "sim/outputs/atomic_file.h"
#include "sim/outputs/error.h"
#include "sim/outputs/sinks.h"

namespace sim::session {

// ---------------------------------------------------------------- what a run is made of

void check(const Spec& spec) {
    if (spec.image_path.empty()) throw SpecError("IMAGE is required");
    // 0 is let through as "not given": the Session constructor then picks 1 or 4 from the image's
    // symbols.
    if (spec.drivers != 0 && spec.drivers != 1 && spec.drivers != 4) {
        throw SpecError("drivers: " + std::to_string(spec.drivers) + " not in {1, 4}");
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(spec.clock_hz >= kMinClockHz && spec.clock_hz <= kMaxClockHz)) {
        std::ostringstream m;
        m << "clock: " << spec.clock_hz << " Hz not in [1000 - 1e10] Hz";
        throw SpecError(m.str());
    }
    const Stop& s = spec.stop;
    const int stops = (s.cycle ? 1 : 0) + (s.frames ? 1 : 0) + (s.ms ? 1 : 0) + (s.effects_once ? 1 : 0);
    if (stops > 1) throw SpecError("give at most one stop option");
    // The value is later multiplied and converted to a whole cycle count, which NaN, an infinity
    // or a negative number could not give. 0 is allowed.
    if (s.ms && (!std::isfinite(*s.ms) || *s.ms < 0)) {
        std::ostringstream m;
        m << "until_ms: " << *s.ms << " is not a non-negative number of ms";
        throw SpecError(m.str());
    }
    if (!spec.checks.scenario.empty() && s.any()) {
        throw SpecError("--scenario drives the run; it cannot be combined with --until-* or --effects-once");
    }
    if (const std::string& cov = spec.debug.coverage; !cov.empty()) {
        // An lcov tracefile, unless it goes to a device or a pipe.
        struct stat st {};
        // A path that does not exist yet fails stat and counts as a file to be made, so the
        // extension rule applies to it. A directory is no stream either.
        const bool stream = ::stat(cov.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        const size_t dot = cov.find_last_of('.');
        // A dot with a slash after it belongs to a directory: "out.d/cov" has no extension and is
        // refused, while "run.1/cov.INFO" gives ".INFO", which passes once lowered.
        std::string ext =
            dot == std::string::npos || cov.find('/', dot) != std::string::npos ? "" : cov.substr(dot);
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which a plain char may hold.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!stream && ext != ".info" && ext != ".lcov") {
            throw SpecError("--coverage '" + cov + "': unknown extension '" + ext + "' (use .info or .lcov)");
        }
    }
    if (!spec.checks.junit.empty() && spec.checks.scenario.empty()) {
        throw SpecError("--junit writes a scenario's steps: it needs --scenario");
    }
    if (spec.timing.flash_wait > 15 || spec.timing.bus_wait > 15) {
        throw SpecError("wait states: flash " + std::to_string(spec.timing.flash_wait) + ", bus " +
                        std::to_string(spec.timing.bus_wait) + ": each in 0 to 15");
    }
}

bool same_model(const core::TimingOptions& a, const core::TimingOptions& b) {
    return a.model == b.model && a.flash_wait == b.flash_wait && a.bus_wait == b.bus_wait;
}

// Spelled as command line options, so that the refusal of a replay shows which options to give.
std::string describe(const core::TimingOptions& t) {
    return std::string("--timing ") + core::to_string(t.model) + " --flash-wait " +
           std::to_string(t.flash_wait) + " --bus-wait " + std::to_string(t.bus_wait);
}

// The order is the precedence when several hold: a failed output hides a fault, and a fault or
// failed check hides a signal. A run ended by SIGINT (2) gives 130, one by SIGTERM (15) gives 143.
int Ending::status() const {
    if (output_failed) return 2;
    if (faulted || checks_failed) return 1;
    if (interrupted) return 128 + signal;
    return stop_not_reached ? 3 : 0;
}

// ---------------------------------------------------------------- the session

namespace {

// The stop option as the debugger's bound: a continue that reaches it stops
// there as at a breakpoint. --effects-once presses the button itself, which
// it does only after the debugger has gone: while attached it bounds nothing.
debug::StopBound debug_bound(const Stop& stop, double clock_hz) {
    debug::StopBound b;
    if (stop.cycle) {
        b.cycle = *stop.cycle;
        b.option = "--until-cycle " + std::to_string(*stop.cycle);
    } else if (stop.frames) {
        b.latches = *stop.frames;
        // The same silence as the frame loop in run.cpp uses, so a frame count gives up after the
        // same emulated time with a debugger attached.
        b.silence = static_cast<uint64_t>(kSilenceSeconds * clock_hz);
        b.option = "--until-frames " + std::to_string(*stop.frames);
    } else if (!stop.effects_once) {
        const double ms = stop.ms ? *stop.ms : 1000.0;
        b.cycle = static_cast<uint64_t>(ms * clock_hz / 1000.0);
        // A stream prints 20.0 as 20, where std::to_string would give 20.000000.
        std::ostringstream shown;
        shown << ms;
        b.option = stop.ms ? "--until-ms " + shown.str() : "1000 ms, the default run";
    }
    return b;
}

}  // namespace

// The comma operator runs check() before load_file, so a bad spec is refused before the image is
// read. The other constructor checks again because it can be called directly.
Session::Session(const Spec& spec) : Session(spec, core::Image::load_file((check(spec), spec.image_path))) {}

Session::Session(Spec spec, core::Image image) : spec_(std::move(spec)), image_(std::move(image)) {
    // From here on only the members hold the values: the parameters have been moved from.
    check(spec_);
    // Settled before info_ and the emulator's options below copy the number of drivers, so that
    // the outputs and the board agree on it.
    if (spec_.drivers == 0) spec_.drivers = image_.has_symbol("GSdata4") ? 4 : 1;
    // The effects run waits for effects to start; without their routines it would only run on to
    // its no-effect limit.
    if (spec_.stop.effects_once && !image_.has_symbol(effects::kRoutines[1])) {
        throw SpecError(spec_.image_path + ": --effects-once needs an image with the effect routines");
    }
    // Of the power-up value only the data, clock and latch lines are kept for the outputs. It
    // comes from the same seed as the emulator's power_up_seed below.
    info_ = {spec_.image_path, spec_.drivers, spec_.clock_hz, effects::titles(image_),
             static_cast<uint8_t>(model::Ports::power_up_out(3, spec_.power_up) &
                                  (model::kLineData | model::kLineClock | model::kLineLatch))};
    // Every output and check opened before anything runs: bad input is
    // refused before the board starts.
    sinks_ = outputs::make_sinks(spec_.outputs, info_);
    live_ = outputs::live_view(sinks_);
    checks_ = std::make_unique<checks::RunChecks>(spec_.checks, info_, spec_.timing);
    // A scenario without a recorded time model skips this test.
    if (const auto recorded = checks_->scenario_timing(); recorded && !same_model(*recorded, spec_.timing)) {
        throw SpecError(spec_.checks.scenario + ": recorded under " + describe(*recorded) + ", this run is " +
                        describe(spec_.timing) + ": replay it under the same time model");
    }
    debugging_ = std::make_unique<debug::DebugSession>(spec_.debug, spec_.image_path, image_, spec_.clock_hz);

    core::Options o;
    o.drivers = spec_.drivers;
    o.keep_latches = spec_.engine.keep_latches;
    o.idle_skip = spec_.engine.idle_skip;
    o.exact_stamps = spec_.engine.exact_stamps;
    o.fast_blocks = spec_.engine.fast_blocks;
    o.timing = spec_.timing;
    o.power_up_seed = spec_.power_up;
    emu_ = std::make_unique<core::Emulator>(image_, o);
    effects_ = std::make_unique<effects::Tracker>(*emu_);
    if (spec_.engine.link_timing) emu_->board().link.measure_timing(true);
    emu_->watch(cancel_);
    // The callback holds this, which stays valid because a Session can be neither copied nor
    // moved.
    emu_->on_press([this](uint64_t cycle, uint64_t after_frame) { pressed(cycle, after_frame); });

    // The sinks are added and begun while the emulator still stands at reset, so begin comes ahead
    // of any frame.
    emu_->add_sink(summary_);
    for (const auto& s : sinks_) emu_->add_sink(*s);
    summary_.begin(info_);
    for (auto& s : sinks_) s->begin(info_);
    checks_->attach(*emu_);
    // The path is tried now, since the file itself is written only in finish(), when a whole run
    // would be lost to a bad path.
    if (!spec_.checks.summary_json.empty()) {
        outputs::check_writable(spec_.checks.summary_json);
        json_link_ = std::make_unique<checks::LinkReport>();
        // Either option brings in the timing figures; a report asked for without limits gets
        // default-made TimingLimits.
        if (!spec_.checks.link_timing.empty() || spec_.checks.link_report) {
            json_link_->use_timing(emu_->board().link.timing(),
                                   spec_.checks.link_timing.empty()
                                       ? checks::TimingLimits{}
                                       : checks::parse_timing_limits(spec_.checks.link_timing));
        }
        add_sink(*json_link_);
    }
    debugging_->attach(*emu_);
    // Left until the press callback and the checks are in place, so that these contacts are
    // counted and recorded like later ones. A press at cycle 0 is made at once by press_at.
    for (const checks::Press& p : spec_.presses) {
        if (p.after_frame) {
            press_after_frame(p.value);
        } else {
            press_at(p.value);
        }
    }
    // Last, because the controls act on the emulator and the image made above.
    if (live_ != nullptr) {
        live_->watch(cancel_);
        connect_live();
    }
}

Session::~Session() = default;

bool Session::has_scenario() const { return checks_->has_scenario(); }

void Session::add_sink(core::FrameSink& sink) {
    emu_->add_sink(sink);
    sink.begin(info_);
}

// Every contact the board takes, wherever the press came from. A press
// asked for at a cycle is taken at the first block that starts at or after
// it, and so is a replay's: the recording names the cycle asked for, unless
// an earlier contact was taken later than that (presses a few cycles apart
// in one block), when it names the cycle that contact was taken at.
void Session::pressed(uint64_t cycle, uint64_t after_frame) {
    ++presses_;
    // A press tied to a frame is recorded by its frame number; 0 marks one that was not.
    if (after_frame != 0) {
        checks_->pressed_after_frame(after_frame, cycle);
    } else {
        uint64_t asked = cycle;
        // The earliest request that is due is matched to this contact. With presses asked for at
        // 100 and 103 and taken at 110 and 130, the first is recorded at 100 and the second at
        // 110, the larger of 103 and the previous taken cycle. A contact with no request due keeps
        // its own cycle.
        if (!asked_.empty() && *asked_.begin() <= cycle) {
            asked = *asked_.begin();
            asked_.erase(asked_.begin());
        }
        checks_->pressed_at(std::max(asked, taken_));
    }
    taken_ = std::max(taken_, cycle);
}

void Session::press_now() { emu_->press_now(); }

void Session::press_at(uint64_t cycle) {
    // A press made at once is not put in asked_: its contact is recorded by the cycle it is taken
    // at.
    if (cycle <= emu_->cycles()) {
        emu_->press_now();
    } else {
        // Noted before the emulator is told, so that pressed() can find the cycle asked for.
        asked_.insert(cycle);
        emu_->press_at_cycle(cycle);
    }
}

void Session::press_after_frame(uint64_t frame) { emu_->press_after_latch(frame); }

void Session::bounce(uint64_t contacts, uint64_t spacing, uint64_t from) {
    // Moved up to the present once, before the loop, to keep the spacing: at cycle 5000 with from
    // 0 and spacing 3000 the contacts fall at 5000, 8000 and 11000. Unclamped, the contacts at 0
    // and 3000 would both be pressed at once.
    from = std::max(from, emu_->cycles());
    for (uint64_t n = 0; n < contacts; ++n) press_at(from + n * spacing);
}

void Session::hold(uint64_t from) { press_at(from); }

void Session::connect_live() {
    const bool has_key_flag = image_.has_symbol("key_flag");
    const double clock_hz = info_.clock_hz;
    // The controls are matched by position: press, bounce, quit, key flag, routine name. The
    // bounce is three contacts 1 ms apart, which is 3000 cycles at 3 MHz.
    live_->set_controls({
        [this] { press_now(); },
        [this, clock_hz] { bounce(3, static_cast<uint64_t>(clock_hz / 1000), emu_->cycles()); },
        [this] { cancel_.request(); },
        [this, has_key_flag]() -> std::optional<int> {
            // An image without the symbol reports no value, and the read by name is not tried.
            if (!has_key_flag) return std::nullopt;
            return emu_->read_u8("key_flag");
        },
        [](int effect) -> std::string { return effects::routine(effect); },
    });
}

bool Session::debug(std::ostream& log) {
    // The bound comes from the spec's own stop, not from one handed to run() later.
    return debugging_->debug(*emu_, log, debug_bound(spec_.stop, info_.clock_hz));
}

core::StopReason Session::run_until(const core::Until& until) {
    // A cancel that came between two calls is answered here without entering the emulator again.
    if (cancel_.requested()) return core::StopReason::Interrupted;
    return emu_->run(until);
}

Outcome Session::run(const Stop& stop, Progress* progress) {
    // Stands in when the caller gives no progress: it has no line and no hook, so show() does
    // nothing with it.
    Progress none;
    Progress& shown = progress != nullptr ? *progress : none;
    shown.clock_hz = info_.clock_hz;
    // The presses of the effects run go through the session rather than straight to the emulator,
    // so that their cycles are noted in asked_ and recorded as asked for.
    const Presser presser{[this](uint64_t cycle) { press_at(cycle); },
                          [this](uint64_t frame) { press_after_frame(frame); }};
    return to_stop(*emu_, *effects_, stop, info_.clock_hz, presser, shown, &cancel_);
}

Outcome Session::run(Progress* progress, std::ostream* log) {
    if (checks_->has_scenario()) {
        Outcome out;
        std::ostringstream unseen;
        // Step lines go to a discarded stream when the caller gives no log, and the scenario's
        // presses go through press_now like the others.
        const int status =
            checks_->run_scenario(*emu_, *effects_, log != nullptr ? *log : unseen, [this] { press_now(); });
        // Kept for finish(), which counts it as a failed check. The outcome itself still says the
        // stop was reached, so a failed scenario gives status 1, not 3.
        scenario_failed_ = status != 0;
        out.reason = emu_->faulted() ? core::StopReason::Fault : core::StopReason::Condition;
        out.by = "the end of the scenario";
        return out;
    }
    Stop stop = spec_.stop;
    if (!stop.any()) {
        // Changed on a copy, so spec() still shows the run as it was asked for. Should the stop
        // stay empty, to_stop falls back to 1000 ms.
        if (live_ != nullptr && live_->can_read_keys()) {
            stop.cycle = UINT64_MAX;  // with keys, the live view runs until q or Ctrl-C
        } else {
            stop.frames = checks_->frames_needed();  // as many frames as the golden log holds
        }
    }
    return run(stop, progress);
}

Ending Session::finish(const Outcome& outcome, std::ostream& out, std::ostream& err, int signal) {
    // The summary is a member outside sinks_, so it is ended by itself, ahead of being printed
    // below.
    summary_.end(emu_->cycles());
    Ending ending;
    ending.outcome = outcome;
    ending.stopped_by = outcome.stopped_by();
    // A file that cannot be finished (a full disk) is reported, and the
    // other outputs are still finished.
    auto reported = [&](const std::exception& e) {
        err << "ledsim: error: " << e.what() << "\n";
        ending.output_failed = true;
    };
    // The try is inside the loop, so one output that fails does not keep the rest from being
    // ended.
    for (auto& s : sinks_) {
        try {
            s->end(emu_->cycles());
        } catch (const std::exception& e) {
            reported(e);
        }
    }
    // The q key and a signal can both end the run as Interrupted; quit_by_key() tells them apart,
    // and leaving by key then does not give the 128 + signal status.
    const bool quit = live_ != nullptr && live_->quit_by_key();
    ending.interrupted = outcome.reason == core::StopReason::Interrupted && !quit;
    ending.signal = signal;
    if (quit) ending.stopped_by = "the q key";
    // stopped_by() words any interrupt as Ctrl-C, so SIGTERM has to be put in its place here.
    if (ending.interrupted && signal == SIGTERM) ending.stopped_by = "SIGTERM";
    summary_.print(out, *emu_, ending.stopped_by);
    try {
        debugging_->finish(out);
    } catch (const std::exception& e) {
        reported(e);
    }
    try {
        // finish() stands on the left of the || so that the checks are finished and printed even
        // when the scenario has already failed.
        ending.checks_failed = checks_->finish(emu_->cycles(), out) != 0 || scenario_failed_;
    } catch (const outputs::OutputError& e) {
        reported(e);
    }
    // Both must be set before the JSON summary is written, because it stores ending.status().
    ending.faulted = emu_->faulted();
    ending.stop_not_reached = !outcome.stop_reached();
    if (json_link_) {
        // Not in sinks_, so the loop above has not ended it.
        json_link_->end(emu_->cycles());
        try {
            checks::RunEnd end{ending.stopped_by, outcome.stop_reached(), ending.status(), spec_.timing};
            checks::write_summary_json(spec_.checks.summary_json,
                                       checks::summary_json(summary_, *emu_, *json_link_, end));
        } catch (const std::exception& e) {
            // A failure here still turns the returned status into 2.
            reported(e);
        }
    }
    return ending;
}

}  // namespace sim::session
