// ledsim's --serve; see serve.h.
#include "sim/serve/serve.h"

#include "sim/serve/hub.h"
#include "sim/serve/server.h"

namespace sim::serve {

core::StopReason serve(session::Session& session, const ViewSink& view, const ServeOptions& opts,
                       std::ostream& out, std::ostream& err) {
    if (!is_loopback(opts.listen.host)) {
        err << "ledsim: warning: " << opts.listen.host
            << " is not a loopback address: anyone who reaches this machine there can watch the run"
               " and press the button\n"
            << std::flush;
    }
    Hub hub;
    Server server(hub, opts.listen);
    out << "ledsim: the board is at " << server.url() << " (Ctrl-C stops)\n" << std::flush;
    server.start();
    const core::StopReason reason = run_paced(session, view, hub, opts.clock_hz, opts.speed, opts.limits);
    server.stop();
    return reason;
}

}  // namespace sim::serve
