// Ctrl-C and SIGTERM during a run: the session's cancel token is requested,
// which stops the emulator at its next block, the live view's and the
// browser view's waits, and a live capture's reads; then the outputs are
// finished and the summary printed.
#pragma once

#include "sim/core/cancel.h"

namespace sim::session {
class Session;
}

namespace ledsim {

// While alive, SIGINT and SIGTERM request `token`.
// `interrupt_reads`: a blocked read returns at once (a live capture's
// stream); otherwise it is restarted after the handler.
class StopSignals {
public:
    StopSignals(sim::core::Cancel& token, bool interrupt_reads);
    StopSignals(sim::session::Session& session, bool interrupt_reads);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

// The signal that stopped the run (SIGINT until one arrived).
int stop_signal();

}  // namespace ledsim
