// What a run is made of, said once: the image, the chain, the clock, the
// time model with its wait states, the presses, the stop, the outputs, the
// checks and the debugger. Every front end (the command line, Python, the
// browser view, the soak, the calibration, the bench) fills one of these and
// hands it to a Session; every default and every check of it lives here.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/checks/presses.h"
#include "sim/checks/scenario.h"
#include "sim/core/timing.h"
#include "sim/debug/session.h"
#include "sim/outputs/outputs.h"
#include "sim/session/run.h"

namespace sim::session {

// A run that cannot be made as given: one line for the user (exit 2).
struct SpecError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

inline constexpr double kDefaultClockHz = 3e6;
inline constexpr double kMinClockHz = 1e3, kMaxClockHz = 1e10;

// How the emulator runs blocks, for the tools that measure it; a run for a
// person keeps the defaults.
struct Engine {
    size_t keep_latches = 16;  // the link observer's latches kept (the sinks see every one)
    bool idle_skip = true;
    bool exact_stamps = true;
    bool fast_blocks = true;
    bool link_timing = false;  // measure the link's timing (a link report asks for it itself)
};

struct Spec {
    std::string image_path;
    int drivers = 0;  // 1 or 4; 0: 4 when the image has GSdata4, else 1
    double clock_hz = kDefaultClockHz;
    core::TimingOptions timing{};  // the core's instruction timings unless told otherwise
    std::vector<checks::Press> presses;
    Stop stop;  // at most one; none: 1000 ms, or as many frames as a golden log holds
    outputs::Options outputs;
    checks::CliOptions checks;
    debug::Options debug;
    // The ports' output registers at power-up, which the hardware leaves
    // undefined: port n's is byte (n - 1) % 8 of the seed (model/ports.h).
    // 0, the default, powers them up all low.
    uint64_t power_up = 0;
    Engine engine;
};

// The checks that need no image: throws SpecError naming what is wrong.
void check(const Spec& spec);

// The same time model and wait states (a skew for tests aside).
bool same_model(const core::TimingOptions& a, const core::TimingOptions& b);

// "--timing core --flash-wait 0 --bus-wait 0": the time model as the command line gives it.
std::string describe(const core::TimingOptions& timing);

}  // namespace sim::session
