// ledsim's --serve: the browser view of a run. Warns when the host is not a
// loopback address, listens, prints the page's address, runs the emulator in
// real time times the speed until a limit, a fault or interrupt(), and stops
// the server again.
#pragma once

#include <ostream>

#include "sim/core/emulator.h"
#include "sim/serve/listen.h"
#include "sim/serve/paced_run.h"
#include "sim/serve/view.h"

namespace sim::serve {

struct ServeOptions {
    Listen listen;
    double clock_hz = 3e6;
    double speed = 1;
    RunLimits limits;
};

// `view` must be one of the session's sinks. Throws ListenError when the
// address cannot be had (after the warning, if any).
core::StopReason serve(session::Session& session, const ViewSink& view, const ServeOptions& opts,
                       std::ostream& out, std::ostream& err);

}  // namespace sim::serve
