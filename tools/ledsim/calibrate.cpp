// The calibration of the core's time model against a capture of the board:
// the image, the presses given, and the capture's lines.
#include <iostream>

#include "sim/core/elf.h"
#include "tools/ledsim/modes.h"
#include "tools/usage.h"

namespace ledsim {

int run_calibrate(const CommonOptions& common, const RunOptions& run, const DecodeOptions& decode,
                  const CalibrateOptions& calibrate) {
    using tools::fail;
    if (run.stop.any() || !common.checks.scenario.empty() || !common.checks.record.empty() ||
        run.debug.gdb_port || !run.debug.coverage.empty()) {
        fail(
            "--calibrate takes IMAGE, --press, --presses, --map, --drivers and its own options; stop "
            "options, "
            "--scenario, --record, --gdb and --coverage do not apply");
    }
    const sim::core::Image image = sim::core::Image::load_file(run.image_path);
    const int drivers = common.drivers != 0 ? common.drivers : (image.has_symbol("GSdata4") ? 4 : 1);
    return sim::calibrate::run_cli(calibrate.cli, decode.capture.map, image, run.image_path, drivers,
                                   press_schedule(run, common.clock_hz), run.timing.skew, std::cout);
}

}  // namespace ledsim
