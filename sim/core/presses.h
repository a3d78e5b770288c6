// The button's presses (a part of Emulator; not for use outside sim/core/):
// those scheduled at a cycle and those scheduled after a latch, and the
// listener told of every contact the button makes.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sim::core {

class Presses {
public:
    using Listener = std::function<void(uint64_t cycle, uint64_t after_frame)>;  // Emulator::PressListener
    void listen(Listener listener) { listener_ = std::move(listener); }
    // The button has made contact at `cycle` (after latch `after_frame`, or 0).
    void heard(uint64_t cycle, uint64_t after_frame) const {
        if (listener_) listener_(cycle, after_frame);
    }

    // A press at an absolute cycle, or right after the n-th latch of the run.
    void at_cycle(uint64_t cycle);
    void after_latch(uint64_t n);
    // The cycle of the next press scheduled at a cycle (UINT64_MAX: none).
    uint64_t next_cycle() const { return cycles_.empty() ? UINT64_MAX : cycles_.back(); }
    // Takes one press due by now (scheduled at `cycle` or before), or one
    // due after latch `n`: false when there is none left.
    bool take_at(uint64_t cycle) { return take(cycles_, cycle); }
    bool take_after(uint64_t n) { return take(latches_, n); }

private:
    static bool take(std::vector<uint64_t>& due, uint64_t by) {
        if (due.empty() || due.back() > by) return false;
        due.pop_back();
        return true;
    }

    std::vector<uint64_t> cycles_;   // sorted descending (next at back)
    std::vector<uint64_t> latches_;  // sorted descending (next at back)
    Listener listener_;
};

}  // namespace sim::core
