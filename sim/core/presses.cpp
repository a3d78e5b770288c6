// Button presses: at a cycle, after a latch, or now; and the contact the
// button makes, which the listener hears.
#include "sim/core/emulator.h"

#include <algorithm>
#include <functional>

#include "sim/core/core_internal.h"

namespace sim::core {

void Emulator::press_at_cycle(uint64_t cycle) {
    press_cycles_.push_back(cycle);
    std::sort(press_cycles_.begin(), press_cycles_.end(), std::greater<>());
    attention_ = true;
    schedule_next_event();
}

void Emulator::press_after_latch(uint64_t n) {
    if (n <= latches()) {
        press_now();
        return;
    }
    press_latches_.push_back(n);
    std::sort(press_latches_.begin(), press_latches_.end(), std::greater<>());
}

void Emulator::press_now() { contact(clock_.now(), 0); }

void Emulator::contact(uint64_t cycle, uint64_t after_frame) {
    board_->rom.press();
    exceptions_.check_line();
    attention_ = true;
    if (press_listener_) press_listener_(cycle, after_frame);
}

}  // namespace sim::core
