// A run of an image, to its stop option or in the browser view: the inputs
// checked and the outputs opened first, then the emulated board assembled,
// run, and its outputs finished and summed up.
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/checks/presses.h"
#include "sim/checks/summary.h"
#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/effects/effects.h"
#include "sim/outputs/sinks.h"
#include "sim/serve/serve.h"
#include "tools/ledsim/modes.h"
#include "tools/ledsim/signals.h"
#include "tools/usage.h"

namespace ledsim {
namespace {

using tools::fail;

// The stop option as the debugger's bound: a continue that reaches it stops
// there as at a breakpoint. --effects-once presses the button itself, which
// it does only after the debugger has gone: while attached it bounds nothing.
sim::debug::StopBound debug_bound(const sim::session::Stop& stop, double clock_hz) {
    sim::debug::StopBound b;
    if (stop.cycle) {
        b.cycle = *stop.cycle;
        b.option = "--until-cycle " + std::to_string(*stop.cycle);
    } else if (stop.frames) {
        b.latches = *stop.frames;
        b.silence = static_cast<uint64_t>(sim::session::kSilenceSeconds * clock_hz);
        b.option = "--until-frames " + std::to_string(*stop.frames);
    } else if (!stop.effects_once) {
        const double ms = stop.ms ? *stop.ms : 1000.0;
        b.cycle = static_cast<uint64_t>(ms * clock_hz / 1000.0);
        std::ostringstream shown;
        shown << ms;
        b.option = stop.ms ? "--until-ms " + shown.str() : "1000 ms, the default run";
    }
    return b;
}

// What a run is made of before it starts. Every input is checked and every
// output opened here, so that bad input is refused before the board runs.
struct Prepared {
    sim::core::Image image;
    sim::core::RunInfo info;
    std::vector<sim::checks::Press> schedule;
    std::vector<std::unique_ptr<sim::core::FrameSink>> sinks;
    std::unique_ptr<sim::checks::RunChecks> checks;
    std::unique_ptr<sim::debug::DebugSession> debugging;  // made last: it opens the coverage file
};

Prepared prepare(CommonOptions& common, const RunOptions& run) {
    Prepared p;
    p.image = sim::core::Image::load_file(run.image_path);
    if (common.drivers == 0) common.drivers = p.image.has_symbol("GSdata4") ? 4 : 1;
    if (run.stop.effects_once && !p.image.has_symbol(sim::effects::kRoutines[1])) {
        fail(run.image_path + ": --effects-once needs an image with the effect routines");
    }
    p.schedule = press_schedule(run, common.clock_hz);
    p.info = {run.image_path, common.drivers, common.clock_hz, sim::effects::titles(p.image)};
    p.sinks = sim::outputs::make_sinks(common.outputs, p.info);
    p.checks = std::make_unique<sim::checks::RunChecks>(common.checks, p.info);
    if (p.checks->has_scenario() && run.stop.any()) {
        fail("--scenario drives the run; it cannot be combined with --until-* or --effects-once");
    }
    return p;
}

void open_debugging(Prepared& p, const CommonOptions& common, const RunOptions& run) {
    p.debugging =
        std::make_unique<sim::debug::DebugSession>(run.debug, run.image_path, p.image, common.clock_hz);
}

// The emulated board with everything that watches it, from the prepared parts.
class Board {
public:
    Board(Prepared& p, const RunOptions& run)
        : p_(p),
          emu_(p.image,
               sim::core::Options{.drivers = p.info.drivers, .keep_latches = 16, .timing = run.timing}),
          effects_(emu_) {
        emu_.add_sink(summary_);
        for (const auto& s : p_.sinks) emu_.add_sink(*s);
        for (const auto& press : p_.schedule) {
            if (press.after_frame) {
                press_after_frame(press.value);
            } else {
                press_at(press.value);
            }
        }
        summary_.begin(p_.info);
        for (auto& s : p_.sinks) s->begin(p_.info);
        p_.checks->attach(emu_);
        p_.debugging->attach(emu_);
    }

    sim::core::Emulator& emu() { return emu_; }
    const sim::effects::Tracker& effects() const { return effects_; }

    // Every press ledsim makes itself goes through here (also for --record).
    void press_at(uint64_t cycle) {
        if (cycle <= emu_.cycles()) {
            emu_.press_now();
        } else {
            emu_.press_at_cycle(cycle);
        }
        p_.checks->pressed_at(std::max(cycle, emu_.cycles()));
    }
    void press_after_frame(uint64_t frame) {
        emu_.press_after_latch(frame);
        p_.checks->pressed_after_frame(frame);
    }
    sim::session::Presser presser() {
        return {[this](uint64_t cycle) { press_at(cycle); },
                [this](uint64_t frame) { press_after_frame(frame); }};
    }

    // A debugger first, when asked for. False when it killed the run.
    bool debug(const sim::session::Stop& stop) {
        return p_.debugging->debug(emu_, std::cerr, debug_bound(stop, p_.info.clock_hz));
    }

    // The live view's keys: press, bounce, quit; and what it shows beside the lamps.
    void connect(sim::outputs::LiveSink& live) {
        const bool has_key_flag = p_.image.has_symbol("key_flag");
        const double clock_hz = p_.info.clock_hz;
        live.set_controls({
            [this] { press_at(emu_.cycles()); },
            [this, clock_hz] {  // three contacts 1 ms apart
                const uint64_t now = emu_.cycles(), ms = static_cast<uint64_t>(clock_hz / 1000);
                for (uint64_t k = 0; k < 3; ++k) press_at(now + k * ms);
            },
            [this] { emu_.request_stop(); },
            [this, has_key_flag]() -> std::optional<int> {
                if (!has_key_flag) return std::nullopt;
                return emu_.read_u8("key_flag");
            },
            [](int effect) -> std::string { return sim::effects::routine(effect); },
        });
    }

    // After the run: the outputs finished, the summary, coverage and checks
    // printed. `stopped_by` as the summary says it; `checks_failed` a scenario
    // step that failed.
    int finish(const sim::session::Outcome& outcome, std::string stopped_by, bool checks_failed) {
        summary_.end(emu_.cycles());
        Ending ending;
        // A file that cannot be finished (a full disk) is reported, and the
        // other outputs are still finished.
        auto reported = [&ending](const std::exception& e) {
            std::cerr << "ledsim: error: " << e.what() << "\n";
            ending.output_failed = true;
        };
        for (auto& s : p_.sinks) {
            try {
                s->end(emu_.cycles());
            } catch (const std::exception& e) {
                reported(e);
            }
        }
        const bool quit = sim::outputs::LiveSink::quit_by_key();
        ending.interrupted = outcome.reason == sim::core::StopReason::Interrupted && !quit;
        ending.signal = stop_signal();
        if (quit) stopped_by = "the q key";
        if (ending.interrupted && ending.signal == SIGTERM) stopped_by = "SIGTERM";
        summary_.print(std::cout, emu_, stopped_by);
        try {
            p_.debugging->finish(std::cout);
        } catch (const std::exception& e) {
            reported(e);
        }
        ending.checks_failed = p_.checks->finish(emu_.cycles(), std::cout) != 0 || checks_failed;
        ending.faulted = emu_.faulted();
        return exit_status(ending);
    }

private:
    Prepared& p_;
    sim::core::Emulator emu_;
    sim::effects::Tracker effects_;
    sim::checks::Summary summary_;
};

sim::session::Outcome killed_outcome(const sim::core::Emulator& emu) {
    sim::session::Outcome o;
    o.reason = emu.faulted() ? sim::core::StopReason::Fault : sim::core::StopReason::Halted;
    return o;
}

}  // namespace

std::vector<sim::checks::Press> press_schedule(const RunOptions& run, double clock_hz) {
    std::vector<sim::checks::Press> schedule;
    for (const auto& p : run.presses) schedule.push_back(sim::checks::parse_press(p, clock_hz));
    if (!run.presses_file.empty()) {
        auto more = sim::checks::read_presses(run.presses_file, clock_hz);
        schedule.insert(schedule.end(), more.begin(), more.end());
    }
    return schedule;
}

int run_image(CommonOptions& common, RunOptions& run) {
    Prepared p = prepare(common, run);
    sim::outputs::LiveSink* live = sim::outputs::live_view(p.sinks);
    // With keys, the live view runs until q or Ctrl-C unless told otherwise.
    if (live != nullptr && live->can_read_keys() && !run.stop.any() && !p.checks->has_scenario()) {
        run.stop.cycle = UINT64_MAX;
    } else if (!run.stop.any()) {
        run.stop.frames = p.checks->frames_needed();  // as many frames as the golden log holds
    }
    open_debugging(p, common, run);
    Board board(p, run);
    const bool killed = !board.debug(run.stop);
    if (live != nullptr) board.connect(*live);

    sim::session::Outcome outcome;
    std::string stopped_by;
    int scenario_status = 0;
    {
        const StopSignals signals(&board.emu(), false);
        sim::session::Progress progress(common.clock_hz, !common.outputs.live);
        if (live != nullptr) progress.between_slices = [live](uint64_t cycle) { live->pace(cycle); };
        if (killed) {
            outcome = killed_outcome(board.emu());
            stopped_by = "the debugger (kill)";
        } else if (p.checks->has_scenario()) {
            scenario_status = p.checks->run_scenario(board.emu(), board.effects(), std::cout);
            outcome.reason =
                board.emu().faulted() ? sim::core::StopReason::Fault : sim::core::StopReason::Condition;
            stopped_by = "the end of the scenario";
        } else {
            outcome = sim::session::to_stop(board.emu(), board.effects(), run.stop, common.clock_hz,
                                        board.presser(), progress);
            stopped_by = outcome.stopped_by();
        }
    }
    return board.finish(outcome, stopped_by, scenario_status != 0);
}

int run_serve(CommonOptions& common, RunOptions& run, const ServeOptions& serve) {
    Prepared p = prepare(common, run);
    if (p.checks->has_scenario()) fail("--scenario drives the run; it cannot be combined with --serve");
    sim::serve::ServeOptions served{
        sim::serve::parse_listen(serve.at), common.clock_hz, common.outputs.speed, {}};
    if (run.stop.cycle) served.limits.until_cycle = *run.stop.cycle;
    if (run.stop.ms)
        served.limits.until_cycle = static_cast<uint64_t>(*run.stop.ms * common.clock_hz / 1000.0);
    if (run.stop.frames) served.limits.until_latches = *run.stop.frames;
    open_debugging(p, common, run);
    Board board(p, run);
    const bool killed = !board.debug(run.stop);
    sim::serve::ViewSink view(common.drivers, common.outputs.driver_scaling);
    board.emu().add_sink(view);

    sim::session::Outcome outcome;
    {
        const StopSignals signals(&board.emu(), false);
        if (killed) {
            outcome = killed_outcome(board.emu());
        } else {
            std::signal(SIGPIPE, SIG_IGN);  // a page that goes away is the server's business
            outcome.reason = sim::serve::serve(board.emu(), view, served, std::cout, std::cerr);
        }
    }
    return board.finish(outcome, killed ? "the debugger (kill)" : outcome.stopped_by(), false);
}

}  // namespace ledsim
