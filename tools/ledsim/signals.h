// Ctrl-C and SIGTERM during a run: the emulator stops at the next slice, the
// live view and the browser view stop waiting, a live capture ends as if its
// stream had; then the outputs are finished and the summary printed.
#pragma once

#include "sim/core/emulator.h"

namespace ledsim {

// While alive, SIGINT and SIGTERM stop `emu` (when given) and the views.
// `interrupt_reads`: a blocked read returns at once (a live capture's
// stream); otherwise it is restarted after the handler.
class StopSignals {
public:
    StopSignals(sim::core::Emulator* emu, bool interrupt_reads);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

// The signal that stopped the run (SIGINT until one arrived).
int stop_signal();

}  // namespace ledsim
