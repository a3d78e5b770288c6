// The effect routines and their runs.
#include "sim/effects/effects.h"

#include <iterator>

namespace sim::effects {

std::vector<std::string> titles(const core::Image& image) {
    // The first routine's symbol stands for the whole set, so an image without it gets no titles.
    if (!image.has_symbol(kRoutines[1])) return {};
    // Dropping the unused slot 0 puts effect n at index n - 1.
    return {std::begin(kTitles) + 1, std::end(kTitles)};
}

const char* routine(int effect) {
    return effect >= 1 && effect <= kCount ? kRoutines[static_cast<size_t>(effect)] : "";
}

Tracker::Tracker(core::Emulator& emu) : emu_(emu) {
    emu.add_sink(*this);
    for (int k = 1; k <= kCount; ++k) {
        Routine& r = routines_[static_cast<size_t>(k)];
        r.tracker = this;
        r.effect = k;
        emu.follow_calls(kRoutines[static_cast<size_t>(k)], r);
    }
}

void Tracker::latch(const model::Latch&, int effect) {
    // Runs are appended on entry, so back() is the latest; a latch with effect 0 is not counted.
    if (effect != 0 && !runs_.empty()) ++runs_.back().latches;
}

void Tracker::Routine::entered(uint64_t cycle) {
    tracker->runs_.push_back(EffectRun{effect, cycle, 0, tracker->emu_.latches(), 0, false});
    tracker->emu_.set_effect(cycle, effect);
}

void Tracker::Routine::returned(uint64_t cycle) {
    std::vector<EffectRun>& all = tracker->runs_;
    if (!all.empty()) {
        all.back().end = cycle;
        all.back().finished = true;
    }
    tracker->emu_.set_effect(cycle, 0);
}

// Leaves the run's end at 0 and finished false; only returned() sets them.
void Tracker::Routine::abandoned(uint64_t cycle) { tracker->emu_.set_effect(cycle, 0); }

}  // namespace sim::effects
