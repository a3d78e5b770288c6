// Several seeds of the soak run side by side: one emulated board per seed,
// each on a thread of its own (the runs share nothing but the image, which
// they only read, and the cancel token).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/elf.h"
#include "sim/soak/run.h"

namespace sim::soak {

// All runs together, as the progress line shows them.
struct ParallelProgress {
    uint64_t cycles_done = 0;   // summed over the runs
    uint64_t cycles_total = 0;  // runs x the cycles of one run
    uint64_t presses_counted = 0;
    uint64_t frames_checked = 0;
    uint64_t errors = 0;
    unsigned runs_finished = 0;
};

// One run has ended: its index (into the seeds, or seed params.seed + index),
// its result, and how many runs have ended so far, this one included.
using RunFinished = std::function<void(unsigned index, const SoakResult& result, unsigned finished)>;

// Runs `runs` soaks with the seeds params.seed, params.seed + 1, ... (the
// other parameters as given) and returns their results in seed order.
// `progress`, when set, is called from the calling thread about every
// `period` while they run, and once at the end; `finished`, when set, from
// the calling thread as each run ends, in the order they end. An exception
// in one run is rethrown here after every run has ended.
std::vector<SoakResult> run_soaks(const sim::core::Image& fxstrip, const SoakParams& params, unsigned runs,
                                  const std::function<void(const ParallelProgress&)>& progress = {},
                                  std::chrono::milliseconds period = std::chrono::milliseconds(500),
                                  const RunFinished& finished = {});

// The same for any set of seeds (a shard's share of a larger set): one run
// per seed in `seeds`, side by side, results in the order of `seeds`.
std::vector<SoakResult> run_soaks(const sim::core::Image& fxstrip, const SoakParams& params,
                                  const std::vector<uint64_t>& seeds,
                                  const std::function<void(const ParallelProgress&)>& progress = {},
                                  std::chrono::milliseconds period = std::chrono::milliseconds(500),
                                  const RunFinished& finished = {});

}  // namespace sim::soak
