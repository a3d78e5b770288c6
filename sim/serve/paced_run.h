// A run in real time for the browser view: the session's emulator steps
// forward as far as real time times the speed has come, publishes a snapshot
// after each step and applies the page's commands between steps (a press at
// the cycle reached, through the session like every other press; pause,
// resume, speed). It ends at a stop condition, a fault or the session's
// cancel token.
#pragma once

#include <cstdint>

#include "sim/core/emulator.h"
#include "sim/session/session.h"
#include "sim/serve/hub.h"
#include "sim/serve/view.h"

namespace sim::serve {

struct RunLimits {
    uint64_t until_cycle = UINT64_MAX;    // absolute cycle
    uint64_t until_latches = UINT64_MAX;  // latches of the run
};

// Runs `session` (whose sinks include `view`) until a limit, a fault or its
// cancel token; returns why it stopped. The hub is closed on return.
core::StopReason run_paced(session::Session& session, const ViewSink& view, Hub& hub, double clock_hz,
                           double speed, const RunLimits& limits);

}  // namespace sim::serve
