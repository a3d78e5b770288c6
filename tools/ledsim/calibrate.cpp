// The calibration of the core's time model against a capture of the board:
// the image, the presses given, and the capture's lines.
#include <iostream>

#include "tools/ledsim/modes.h"

namespace ledsim {

int run_calibrate(const Command& cmd) {
    return sim::calibrate::run_cli(cmd.calibrate, cmd.capture.map, cmd.spec, press_schedule(cmd), std::cout);
}

}  // namespace ledsim
