// A run of an image, to its stop option or in the browser view: the session
// made from the command (every input checked and every output opened before
// the board runs), a debugger first when asked for, the run, then the
// outputs finished and summed up.
#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#include "sim/outputs/sinks.h"
#include "sim/serve/serve.h"
#include "sim/session/session.h"
#include "tools/ledsim/modes.h"
#include "tools/ledsim/signals.h"
#include "tools/usage.h"

namespace ledsim {
namespace {

sim::session::Outcome killed(const sim::session::Session& s) {
    sim::session::Outcome o;
    o.reason = s.emu().faulted() ? sim::core::StopReason::Fault : sim::core::StopReason::Halted;
    o.by = "the debugger (kill)";  // the person's own ending: not a stop missed
    return o;
}

}  // namespace

int run_image(Command& cmd) {
    cmd.spec.presses = press_schedule(cmd);
    sim::session::Session session(cmd.spec);
    const bool alive = session.debug(std::cerr);
    sim::session::Outcome outcome;
    {
        const StopSignals signals(session, false);
        sim::outputs::ProgressLine line(!cmd.spec.outputs.live);
        sim::session::Progress progress;
        progress.line = &line;
        if (auto* live = session.live())
            progress.between_slices = [live](uint64_t cycle) { live->pace(cycle); };
        outcome = alive ? session.run(&progress, &std::cout) : killed(session);
    }
    return session.finish(outcome, std::cout, std::cerr, stop_signal()).status();
}

int run_serve(Command& cmd) {
    cmd.spec.presses = press_schedule(cmd);
    if (cmd.watch && cmd.spec.debug.gdb_port)
        tools::fail("--watch cannot be combined with --gdb: the debugger holds one image's run");
    // Watched from before the first run loads it: a rebuild meanwhile is seen.
    std::optional<sim::serve::ImageWatch> watch;
    if (cmd.watch) watch.emplace(cmd.spec.image_path);
    sim::serve::Run run = sim::serve::Run::open(cmd.spec, cmd.spec.outputs.driver_scaling);
    sim::serve::ServeOptions served;
    served.listen = sim::serve::parse_listen(cmd.serve_at);
    served.clock_hz = cmd.spec.clock_hz;
    served.speed = cmd.spec.outputs.speed;
    served.driver_scaling = cmd.spec.outputs.driver_scaling;
    if (watch) {
        served.watch = &*watch;
        served.spec = &cmd.spec;
    }
    const sim::session::Stop& stop = cmd.spec.stop;
    if (stop.cycle) served.limits.until_cycle = *stop.cycle;
    if (stop.ms) served.limits.until_cycle = static_cast<uint64_t>(*stop.ms * cmd.spec.clock_hz / 1000.0);
    if (stop.frames) served.limits.until_latches = *stop.frames;
    const bool alive = run.session->debug(std::cerr);

    sim::session::Outcome outcome;
    outcome.stop = stop;
    {
        // One token for the signals: under --watch the session changes.
        sim::core::Cancel stopping;
        const StopSignals signals(stopping, false);
        if (!alive) {
            outcome = killed(*run.session);
        } else {
            std::signal(SIGPIPE, SIG_IGN);  // a page that goes away is the server's business
            outcome.reason = sim::serve::serve(run, served, stopping, std::cout, std::cerr);
        }
    }
    return run.session->finish(outcome, std::cout, std::cerr, stop_signal()).status();
}

}  // namespace ledsim
