// A run of an image, to its stop option or in the browser view: the session
// made from the command (every input checked and every output opened before
// the board runs), a debugger first when asked for, the run, then the
// outputs finished and summed up.
#include <csignal>
#include <iostream>
#include <string>

#include "sim/outputs/sinks.h"
#include "sim/serve/serve.h"
#include "sim/session/session.h"
#include "tools/ledsim/modes.h"
#include "tools/ledsim/signals.h"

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
        if (auto* live = session.live()) progress.between_slices = [live](uint64_t cycle) { live->pace(cycle); };
        outcome = alive ? session.run(&progress, &std::cout) : killed(session);
    }
    return session.finish(outcome, std::cout, std::cerr, stop_signal()).status();
}

int run_serve(Command& cmd) {
    cmd.spec.presses = press_schedule(cmd);
    sim::session::Session session(cmd.spec);
    sim::serve::ServeOptions served{sim::serve::parse_listen(cmd.serve_at), cmd.spec.clock_hz,
                                    cmd.spec.outputs.speed, {}};
    const sim::session::Stop& stop = cmd.spec.stop;
    if (stop.cycle) served.limits.until_cycle = *stop.cycle;
    if (stop.ms) served.limits.until_cycle = static_cast<uint64_t>(*stop.ms * cmd.spec.clock_hz / 1000.0);
    if (stop.frames) served.limits.until_latches = *stop.frames;
    const bool alive = session.debug(std::cerr);
    sim::serve::ViewSink view(session.info().drivers, cmd.spec.outputs.driver_scaling);
    session.add_sink(view);

    sim::session::Outcome outcome;
    {
        const StopSignals signals(session, false);
        if (!alive) {
            outcome = killed(session);
        } else {
            std::signal(SIGPIPE, SIG_IGN);  // a page that goes away is the server's business
            outcome.reason = sim::serve::serve(session, view, served, std::cout, std::cerr);
            outcome.stop = stop;  // the summary says the stop as given
        }
    }
    return session.finish(outcome, std::cout, std::cerr, stop_signal()).status();
}

}  // namespace ledsim
