// The time model's options, declared once in the words every tool's --help
// gives them: --timing core|one, --flash-wait N and --bus-wait N (0 to 15).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "sim/core/timing.h"

namespace tools {

// `group` is the --help section they are listed in.
inline void add_timing_options(CLI::App& app, sim::core::TimingOptions& timing,
                               const std::string& group = "Options") {
    // By name, not through CLI11's transformer, whose error line prints the
    // enumeration's values as raw bytes.
    app.add_option_function<std::string>(
           "--timing",
           [&timing](const std::string& name) {
               if (name == "core") {
                   timing.model = sim::core::Timing::Core;
               } else if (name == "one") {
                   timing.model = sim::core::Timing::One;
               } else {
                   throw CLI::ValidationError("--timing", "'" + name + "' is neither core nor one");
               }
           },
           "Time model: core (the processor's instruction timings, the default) or one\n"
           "(every instruction one cycle)")
        ->option_text("core|one")
        ->group(group);
    app.add_option("--flash-wait", timing.flash_wait,
                   "Wait states of each 32-bit flash fetch under --timing core, 0 to 15 (default 0)")
        ->check(CLI::Range(0u, 15u))
        ->option_text("N")
        ->group(group);
    app.add_option("--bus-wait", timing.bus_wait,
                   "Wait states of each peripheral access under --timing core, 0 to 15 (default 0)")
        ->check(CLI::Range(0u, 15u))
        ->option_text("N")
        ->group(group);
}

}  // namespace tools
