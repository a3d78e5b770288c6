// ledsim's --serve: the browser view of a run. Warns when the host is not a
// loopback address, listens, prints the page's address, runs the emulator in
// real time times the speed until a limit, a fault or a stop token, and
// stops the server again. With --watch the image's file is watched the while:
// each new version that loads replaces the run by a new one from reset, made
// from the same options, on the same server (the pages follow it without a
// reload); the run it replaces is finished as any run is (its outputs
// written, its summary printed). A run that ends by itself then stays on the
// page until a new image comes or the stop token; a new version that cannot
// be run is reported (stderr and the page) and the run before goes on.
#pragma once

#include <memory>
#include <ostream>

#include "sim/core/cancel.h"
#include "sim/core/emulator.h"
#include "sim/serve/listen.h"
#include "sim/serve/paced_run.h"
#include "sim/serve/view.h"
#include "sim/serve/watch.h"
#include "sim/session/session.h"

namespace sim::serve {

// A run as the view shows it: its session, and the view among its sinks.
struct Run {
    std::unique_ptr<session::Session> session;
    std::unique_ptr<ViewSink> view;

    // The session made from `spec` (loading its image), the view added. Throws
    // as Session does.
    static Run open(const session::Spec& spec, bool driver_scaling);
    // The same with the image given (already loaded).
    static Run open(const session::Spec& spec, core::Image image, bool driver_scaling);
};

struct ServeOptions {
    Listen listen;
    double clock_hz = 3e6;
    double speed = 1;
    RunLimits limits;
    bool driver_scaling = false;
    // --watch: the image's file, watched since before the first run loaded
    // it, and the options every new run is made from (nullptr: no watch).
    ImageWatch* watch = nullptr;
    const session::Spec* spec = nullptr;
};

// Serves `run` (and, with a watch, the runs that replace it: `run` holds the
// last one on return) until it ends, or with a watch until `stop`. Returns
// why the last run stopped. Throws ListenError when the address cannot be
// had (after the warning, if any).
core::StopReason serve(Run& run, const ServeOptions& opts, const core::Cancel& stop, std::ostream& out,
                       std::ostream& err);

}  // namespace sim::serve
