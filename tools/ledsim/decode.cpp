// The decode of a capture: a capture takes the chain, the clock, the outputs
// and the checks, but nothing that needs an image.
#include <csignal>
#include <iostream>

#include "tools/ledsim/modes.h"
#include "tools/ledsim/signals.h"
#include "tools/usage.h"

namespace ledsim {

int run_decode(const CommonOptions& common, const RunOptions& run, const ServeOptions& serve,
               DecodeOptions& decode) {
    using tools::fail;
    if (!run.image_path.empty())
        fail("--decode reads a capture instead of running an image: give one, not both");
    if (!run.presses.empty() || !run.presses_file.empty() || run.stop.any() ||
        !common.checks.scenario.empty() || !common.checks.record.empty() || run.debug.gdb_port ||
        !run.debug.coverage.empty()) {
        fail(
            "--decode takes the output options, --live, --serve, --compare, --link-report, --link-timing, "
            "--map, "
            "--drivers and --clock; presses, stop options, --scenario, --record, --gdb and --coverage need "
            "an image");
    }
    if (serve.given()) decode.capture.serve = serve.at.empty() ? "0" : serve.at;
    // Ctrl-C ends the capture's reading (a live stream's read returns), then the summary.
    const StopSignals signals(nullptr, true);
    std::signal(SIGPIPE, SIG_IGN);
    return sim::capture::decode(decode.capture, common.drivers, common.clock_hz, common.outputs,
                                common.checks, std::cout);
}

}  // namespace ledsim
