// A run to its stop option: the loops that run the emulator until the cycle,
// the emulated time, the frame count or the end of the 13th effect, in slices
// of 50 ms of emulated time with progress shown between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/core/emulator.h"
#include "sim/effects/effects.h"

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

// Progress on standard error while it is a terminal, at most ten lines a second.
class Progress {
public:
    // Off when something else draws on the terminal (the live view).
    Progress(double clock_hz, bool wanted);
    void show(double fraction, uint64_t cycles);
    void done();
    // Called with the cycle reached after every slice (the live view paces
    // the run and reads its keys there).
    std::function<void(uint64_t cycle)> between_slices;

private:
    bool on_;
    double hz_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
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
    Stop stop;  // as given
};

// Runs from where the emulator stands to the stop. The effects run presses
// once after the two control frames and once during each effect's cycle.
Outcome to_stop(core::Emulator& emu, const effects::Tracker& effects, const Stop& stop, double clock_hz,
                const Presser& press, Progress& progress);

}  // namespace sim::session
