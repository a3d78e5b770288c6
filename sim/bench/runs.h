// The runs the benchmark measures: fxstrip from reset through one cycle of
// each of the 13 effects (with and without idle skipping), quadchain's
// frames, and what the images take of flash and RAM.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/elf.h"
#include "model/link.h"
#include "sim/core/emulator.h"

namespace sim::bench {

struct EffectsRun {
    uint64_t cycles = 0;
    double seconds = 0;
    uint64_t skipped = 0;          // cycles of busy waits skipped (EffectsRunOptions::idle_skip)
    uint64_t fast_passes = 0;      // passes of blocks the core ran itself (EffectsRunOptions::fast_blocks)
    sim::core::CallStats gs, ctl;  // SendGSData, SendControlData
    uint32_t stack = 0;
    std::vector<uint64_t> presses;  // cycles at which the button was pressed
    std::vector<int32_t> gsdata;    // GSdata at the end
    uint8_t key_flag = 0;
    bool ok = false;
    std::string problem;
};

// How effects_once runs: the emulator's settings (sim::core::Options), the
// time model, what watches the blocks and what hears of the progress.
struct EffectsRunOptions {
    bool idle_skip = true;
    bool exact_stamps = true;                          // off: each access stamped at its block's end
    bool fast_blocks = true;                           // off: every block left to the engine
    sim::core::TimingOptions timing{};                 // the core's instruction timings unless told otherwise
    sim::core::ExecutionObserver* observer = nullptr;  // sees every block (as ledsim --coverage does)
    std::function<void(const std::string&)> note{};    // told which effect runs
};

// Reset, then one cycle of each of the 13 effects: a press after the second
// control frame and one right after each effect starts; ends when the 13th
// returns.
EffectsRun effects_once(const sim::core::Image& fxstrip, const EffectsRunOptions& opts = {});

struct ChainRun {
    sim::core::CallStats gs, ctl;
    uint32_t stack = 0;
    std::string fault;  // empty: none
};

// quadchain from reset through its three chained frames and into its final loop.
ChainRun quadchain_frames(const sim::core::Image& quadchain, const sim::core::TimingOptions& timing = {});

// The link's timing in cycles (model::LinkTiming) over the first `latches`
// latches of a run from reset.
struct LinkTimingRun {
    int drivers = 1;
    uint64_t latches = 0;
    bool press = false;  // press after the second latch
    sim::core::TimingOptions timing{};
};
using LinkSpreads = std::array<model::TimingSpread, model::kTimings>;
LinkSpreads link_timing(const sim::core::Image& image, const LinkTimingRun& run);

struct Footprint {
    uint32_t flash = 0;  // bytes programmed: code, constants and the initial data
    uint32_t ram = 0;    // initialised and zero-filled globals
};

// From the loadable segments and the linker script's symbols of the data and
// zero-filled sections (ram 0 when the image has none).
Footprint footprint(const sim::core::Image& image);

}  // namespace sim::bench
