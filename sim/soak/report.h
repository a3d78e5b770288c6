// The soak run's report on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/soak/run.h"
#include "sim/soak/shard.h"

namespace sim::soak {

// "h:mm:ss" of a number of seconds.
std::string hms(double seconds);

// The time model as the report names it: "core, flash wait 0, bus wait 0",
// or "one, every instruction one cycle".
std::string model_name(const sim::core::TimingOptions& timing);

void print_report(const SoakResult& r, const std::string& image_path, uint64_t seed, double clock_hz);

// After the reports of several seeds run side by side: how many passed,
// which failed, the board time and the wall time of all. `p` names the whole
// set of seeds and the shard these are (or 1 of 1); a merge names the seeds
// no report gave in `missing` (the result is then FAIL or INCOMPLETE).
void print_summary(const std::vector<SeedRecord>& seeds, const RunParams& p, double wall_seconds,
                   const std::vector<uint64_t>& missing = {});

// One line for a seed of a merged report: its verdict and counts, and its
// first errors and core fault on lines of their own.
void print_seed_line(const SeedRecord& s, double clock_hz);

}  // namespace sim::soak
