// A run in real time for the browser view: the session's emulator steps
// forward as far as real time times the speed has come, publishes a snapshot
// after each step and applies the page's commands between steps (a press at
// the cycle reached, through the session like every other press; pause,
// resume, speed). It ends at a stop condition, a fault, a cancel token or
// when asked to make way for another run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/core/emulator.h"
#include "sim/session/session.h"
#include "sim/serve/hub.h"
#include "sim/serve/view.h"

namespace sim::serve {

struct RunLimits {
    uint64_t until_cycle = UINT64_MAX;    // absolute cycle
    uint64_t until_latches = UINT64_MAX;  // latches of the run
};

struct PaceOptions {
    double clock_hz = 3e6;
    double speed = 1;
    bool paused = false;
    RunLimits limits;
    std::string run_id;  // the snapshots' "run"
    std::string image;   // and "image"
    // A further token the run stops on, beside the session's own.
    const core::Cancel* stop = nullptr;
    // Asked between steps: true ends the run there, without an ended
    // snapshot (another run takes its place on the page).
    std::function<bool()> replace;
};

struct Paced {
    core::StopReason reason = core::StopReason::Cycle;  // Interrupted: by a token
    bool replaced = false;                              // ended by `replace`
    double speed = 1;                                   // as the page left them
    bool paused = false;
};

// Runs `session` (whose sinks include `view`) until a limit, a fault, a
// token or `replace`; unless replaced, the last snapshot says why it ended.
// The hub stays open.
Paced run_paced(session::Session& session, const ViewSink& view, Hub& hub, const PaceOptions& opts);

}  // namespace sim::serve
