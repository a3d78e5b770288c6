// A run to its stop option: the loops that run the emulator until the cycle,
// the emulated time, the frame count or the end of the 13th effect, in slices
// of 50 ms of emulated time with progress shown between them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/core/emulator.h"
#include "sim/core/cancel.h"
#include "sim/effects/effects.h"
#include "sim/outputs/progress.h"

namespace sim::session {

// What ends the run; at most one is set. None set: 1000 ms of emulated time.
struct Stop {
    std::optional<uint64_t> cycle, frames;
    std::optional<double> ms;
    bool effects_once = false;
    bool any() const { return cycle || frames || ms || effects_once; }
};

// --effects-once gives up when no effect has started after this many cycles.
inline constexpr uint64_t kNoEffectLimit = 100'000'000;
// A frame count gives up after this much emulated time without a frame.
inline constexpr double kSilenceSeconds = 60.0;

// What a run shows and does between its slices of 50 ms of emulated time.
struct Progress {
    outputs::ProgressLine* line = nullptr;  // the share done and the emulated time (nullptr: none)
    double clock_hz = 3e6;
    // Called with the cycle reached after every slice (the live view paces
    // the run and reads its keys there; Python checks for a signal).
    std::function<void(uint64_t cycle)> between_slices;
    void show(double fraction, uint64_t cycles) const;
};

// How the run presses the button itself (ledsim routes these through its
// recorder as well).
struct Presser {
    std::function<void(uint64_t cycle)> at_cycle;
    std::function<void(uint64_t frame)> after_frame;
};

struct Outcome {
    core::StopReason reason = core::StopReason::Cycle;
    bool gave_up = false;  // a frame count that the image stopped short of
    // For the summary: what stopped the run, in the words of the stop option
    // that did ("at 20000 ms", "at cycle 90000", "after 482 frames", "by the
    // end of the 13th effect", "by Ctrl-C").
    std::string stopped_by() const;
    bool effects_once = false;
    Stop stop;       // as given
    std::string by;  // what stopped it when no stop option did ("the end of the scenario")
    // The stop was met: not a frame count given up on, not an --effects-once
    // whose effects never started.
    bool stop_reached() const { return !gave_up && !(effects_once && reason == core::StopReason::Cycle); }
};

// Runs from where the emulator stands to the stop. The effects run presses
// once after the two control frames and once during each effect's cycle.
// A cancel request ends the run at the next slice (StopReason::Interrupted).
Outcome to_stop(core::Emulator& emu, const effects::Tracker& effects, const Stop& stop, double clock_hz,
                const Presser& press, const Progress& progress, const core::Cancel* cancel = nullptr);

}  // namespace sim::session
