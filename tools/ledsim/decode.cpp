// The decode of a capture: a capture takes the chain, the clock, the outputs
// and the checks, but nothing that needs an image (the option table has
// refused those already).
#include <csignal>
#include <iostream>
#include <memory>

#include "sim/core/cancel.h"
#include "sim/serve/capture_view.h"
#include "tools/ledsim/modes.h"
#include "tools/ledsim/signals.h"

namespace ledsim {

int run_decode(Command& cmd) {
    const sim::session::Spec& s = cmd.spec;
    sim::core::Cancel cancel;
    // The browser view, from the start: a live stream's header may come late.
    std::unique_ptr<sim::serve::CaptureView> view;
    if (cmd.serving) {
        view = std::make_unique<sim::serve::CaptureView>(cmd.serve_at.empty() ? "0" : cmd.serve_at,
                                                         s.clock_hz, std::cout, std::cerr);
    }
    // Ctrl-C ends the capture's reading (a live stream's read returns), then the summary.
    const StopSignals signals(cancel, true);
    std::signal(SIGPIPE, SIG_IGN);
    return sim::capture::decode(cmd.capture, s.drivers, s.clock_hz, s.outputs, s.checks, std::cout, {},
                                view.get(), &cancel);
}

}  // namespace ledsim
