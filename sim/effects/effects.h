// The effects of an image: the routines that selector values 1..13 run, and
// each run of one from its entry to its return. The emulator core knows none
// of them: a Tracker follows the routines' calls through the core's call
// watches, tells the core which effect runs (so that the frame stream carries
// it) and counts the latches of each run from the stream.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/emulator.h"
#include "sim/effects/names.h"

namespace sim::effects {

// The routine's name, "" outside 1..13.
const char* routine(int effect);

// The titles of effects 1..13 when `image` has the effect routines, none otherwise
// (as core::RunInfo::effect_titles wants them).
std::vector<std::string> titles(const core::Image& image);

// One run of an effect routine, from its entry to its return.
struct EffectRun {
    int effect = 0;
    uint64_t start = 0, end = 0;  // cycles; end == 0 while still running
    uint64_t first_latch = 0;     // latch count at entry
    uint64_t latches = 0;         // latches during the run
    bool finished = false;
};

class Tracker : public core::FrameSink {
public:
    // Follows the routines the image has, and joins the emulator's sinks
    // (first, so that a run's latches are counted before any later sink sees one).
    explicit Tracker(core::Emulator& emu);
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    const std::vector<EffectRun>& runs() const { return runs_; }
    int running() const { return emu_.effect(); }  // 0: none

    void latch(const model::Latch&, int effect) override;

private:
    struct Routine : core::CallWatch {
        Tracker* tracker = nullptr;
        int effect = 0;
        void entered(uint64_t cycle) override;
        void returned(uint64_t cycle) override;
        void abandoned(uint64_t cycle) override;
    };

    core::Emulator& emu_;
    std::array<Routine, kCount + 1> routines_{};
    std::vector<EffectRun> runs_;
};

}  // namespace sim::effects
