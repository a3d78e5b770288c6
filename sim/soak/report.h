// The soak run's report on standard output.
#pragma once

#include <cstdint>
#include <string>

#include "sim/soak/run.h"

namespace soak {

// "h:mm:ss" of a number of seconds.
std::string hms(double seconds);

void print_report(const SoakResult& r, const std::string& image_path, uint64_t seed, double clock_hz);

}  // namespace soak
