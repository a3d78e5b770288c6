// The whole benchmark: every run of the table in the order it is taken, with
// the progress line told of each.
#pragma once

#include <string>

#include "sim/bench/report.h"
#include "sim/core/elf.h"
#include "sim/outputs/progress.h"

namespace sim::bench {

struct BenchOptions {
    std::string fxstrip_path;  // the file fxstrip was loaded from: the coverage run reads its line table
    double clock_hz = 3e6;     // the clock of the real-time factors
    bool raw = true;           // the 13-effect run without idle skipping too (a few seconds)
};

// Runs fxstrip and quadchain for every figure of the table. `line` (nullptr:
// none) shows which run is under way.
Figures measure(const sim::core::Image& fxstrip, const sim::core::Image& quadchain, const BenchOptions& opts,
                sim::outputs::ProgressLine* line = nullptr);

}  // namespace sim::bench
