// Button presses: at a cycle, after a latch, or now; and the contact the
// button makes, which the listener hears.
#include "sim/core/presses.h"

#include <algorithm>
#include <functional>

#include "sim/core/core_internal.h"
#include "sim/core/emulator.h"

namespace sim::core {

void Presses::at_cycle(uint64_t cycle) {
    cycles_.push_back(cycle);
    std::sort(cycles_.begin(), cycles_.end(), std::greater<>());
}

void Presses::after_latch(uint64_t n) {
    latches_.push_back(n);
    std::sort(latches_.begin(), latches_.end(), std::greater<>());
}

// --- the Emulator's side: asking for presses, and the contact ------------------

void Emulator::press_at_cycle(uint64_t cycle) {
    presses_.at_cycle(cycle);
    attention_ = true;
    schedule_next_event();
}

void Emulator::press_after_latch(uint64_t n) {
    if (n <= latches()) {
        press_now();
        return;
    }
    presses_.after_latch(n);
}

void Emulator::press_now() { contact(clock_.now(), 0); }

void Emulator::contact(uint64_t cycle, uint64_t after_frame) {
    board_->rom.press();
    exceptions_.check_line();
    attention_ = true;
    presses_.heard(cycle, after_frame);
}

}  // namespace sim::core
