// The benchmark's table: each figure beside its target, whether the target is
// met, and its ratio to a yardstick: the emulator's speeds to the bare
// engine's over the same run, the bit steps to their lower bound.
#pragma once

#include <optional>

#include "sim/bench/runs.h"
#include "sim/bench/yardstick.h"

namespace sim::bench {

struct Figures {
    EffectsRun run;                       // with idle skipping
    std::optional<EffectsRun> slow;       // without idle skipping
    std::optional<EffectsRun> covered;    // with coverage counting every block
    std::optional<EffectsRun> engine;     // every block run by the engine (no fast blocks)
    std::optional<EffectsRun> block_end;  // the same, each access stamped at its block's end
    // Under --timing core; the wall times of the cost are the best of two
    // runs of each model, taken in turn.
    std::optional<EffectsRun> core_run, core_again, one_again;
    std::optional<ChainRun> core_chain;
    // The link's timing under each model (one, core): fxstrip's effect 1, quadchain's frames.
    std::optional<std::array<LinkSpreads, 2>> fx_link, chain_link;
    YardstickRun yardstick;
    ChainRun chain;
    Footprint fxstrip_size, quadchain_size;
    double clock_hz = 3e6;  // the clock of the real-time factors
};

// Prints the table on standard output; returns true when every target is met
// and every run completed.
bool print_report(const Figures& f);

}  // namespace sim::bench
