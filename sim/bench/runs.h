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
    uint64_t skipped = 0;
    sim::core::CallStats gs, ctl;  // SendGSData, SendControlData
    uint32_t stack = 0;
    std::vector<uint64_t> presses;  // cycles at which the button was pressed
    std::vector<int32_t> gsdata;    // GSdata at the end
    uint8_t key_flag = 0;
    bool ok = false;
    std::string problem;
};

// Reset, then one cycle of each of the 13 effects: a press after the second
// control frame and one right after each effect starts; ends when the 13th
// returns. `note` is told which effect runs.
// `observer`, when given, sees every block (as ledsim --coverage does);
// `exact_stamps` off stamps each access at its block's end; `fast_blocks`
// off leaves every block to the engine (sim::core::Options); `timing` is
// the time model.
EffectsRun effects_once(const sim::core::Image& fxstrip, bool idle_skip,
                        const std::function<void(const std::string&)>& note = {},
                        sim::core::ExecutionObserver* observer = nullptr, bool exact_stamps = true,
                        bool fast_blocks = true, sim::core::Timing timing = sim::core::Timing::One);

struct ChainRun {
    sim::core::CallStats gs, ctl;
    uint32_t stack = 0;
    std::string fault;  // empty: none
};

// quadchain from reset through its three chained frames and into its final loop.
ChainRun quadchain_frames(const sim::core::Image& quadchain,
                          sim::core::Timing timing = sim::core::Timing::One);

// The link's timing in cycles (model::LinkTiming) over the first `latches`
// latches of a run from reset, pressing after the second when `press`.
using LinkSpreads = std::array<model::TimingSpread, model::kTimings>;
LinkSpreads link_timing(const sim::core::Image& image, int drivers, bool press, uint64_t latches,
                        sim::core::Timing timing);

struct Footprint {
    uint32_t flash = 0;  // bytes programmed: code, constants and the initial data
    uint32_t ram = 0;    // initialised and zero-filled globals
};

// From the loadable segments and the linker script's symbols of the data and
// zero-filled sections (ram 0 when the image has none).
Footprint footprint(const sim::core::Image& image);

}  // namespace sim::bench
