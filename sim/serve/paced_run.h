// A run in real time for the browser view: the emulator steps forward as far
// as real time times the speed has come, publishes a snapshot after each step
// and applies the page's commands between steps (a press at the cycle reached,
// pause, resume, speed). It ends at a stop condition, a fault or interrupt().
#pragma once

#include <cstdint>

#include "sim/core/emulator.h"
#include "sim/serve/hub.h"
#include "sim/serve/view.h"

namespace sim::serve {

struct RunLimits {
    uint64_t until_cycle = UINT64_MAX;    // absolute cycle
    uint64_t until_latches = UINT64_MAX;  // latches of the run
};

// Ends a paced run at its next step; safe in a signal handler.
void interrupt() noexcept;

// Runs `emu` (whose sinks include `view`) until a limit, a fault or
// interrupt(); returns why it stopped. The hub is closed on return.
core::StopReason run_paced(core::Emulator& emu, const ViewSink& view, Hub& hub, double clock_hz, double speed,
                           const RunLimits& limits);

}  // namespace sim::serve
