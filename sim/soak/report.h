// The soak run's report on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/soak/run.h"

namespace sim::soak {

// "h:mm:ss" of a number of seconds.
std::string hms(double seconds);

// The time model as the report names it: "core, flash wait 0, bus wait 0",
// or "one, every instruction one cycle".
std::string model_name(const sim::core::TimingOptions& timing);

void print_report(const SoakResult& r, const std::string& image_path, uint64_t seed, double clock_hz);

// After the reports of several seeds run side by side (the first one `seed`):
// how many passed, which failed, the board time and the wall time of all.
void print_summary(const std::vector<SoakResult>& results, uint64_t seed, double clock_hz,
                   double wall_seconds);

}  // namespace sim::soak
