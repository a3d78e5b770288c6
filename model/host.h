// Host binding of the firmware's seams to a Board, for the host tests.
//
// A HostBoard installs itself as the board the firmware talks to for its
// lifetime. Board::set_recording(false) before long runs: recording every
// access of thousands of frames costs gigabytes. In the host build every register access and nop advances the
// clock by one cycle and every cycle delay by its count. After each access
// and delay the binding delivers the button interrupt to the installed
// handler when the ROM model raises it (not while the handler runs), and
// carries out presses scheduled at a cycle or after a latch. A stop condition
// (a latch count, a clock limit) throws model::RunStopped out of the
// firmware, which ends a run of an endless loop from the test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "model/board.h"

namespace model {

struct RunStopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The firmware touched an address the board does not have.
struct BadAccess : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class HostBoard {
public:
    // `power_up_seed`: model::Board's, the ports' output registers at power-up.
    explicit HostBoard(int drivers = 1, uint64_t power_up_seed = kPowerUpZero);
    ~HostBoard();
    HostBoard(const HostBoard&) = delete;
    HostBoard& operator=(const HostBoard&) = delete;

    Board board;

    void set_irq_handler(void (*handler)()) { handler_ = handler; }
    void press_at_cycle(uint64_t cycle) { press_cycles_.push_back(cycle); }
    void press_after_latches(uint64_t n) { press_latches_.push_back(n); }
    void stop_after_latches(uint64_t n) { stop_latches_ = n; }
    void stop_at_cycle(uint64_t cycle) { stop_cycle_ = cycle; }
    // Safe from another thread: the next access of the firmware throws.
    void request_stop() { stop_now_.store(true); }
    uint64_t interrupts_taken() const { return irqs_; }

    // Test hook: told on the firmware's thread, after every access, nop, ROM
    // call and cycle delay that did not stop the run, the clock then. A
    // fixture learns from it when the firmware has reached a point in model
    // time.
    std::function<void(uint64_t now)> on_tick;

    // For a firmware thread that waits in a loop without touching the board
    // (the idle selector): the button makes contact and, when the interrupt is
    // raised, the handler runs on the calling thread. Only while the firmware
    // makes no board access; every other press goes through the schedule.
    void press_from_outside();

    // Called by the binding after each access or delay.
    void tick();

private:
    void take_interrupts();

    void (*handler_)() = nullptr;
    bool in_handler_ = false;
    uint64_t irqs_ = 0;
    std::vector<uint64_t> press_cycles_, press_latches_;
    uint64_t stop_latches_ = UINT64_MAX, stop_cycle_ = UINT64_MAX;
    std::atomic<bool> stop_now_{false};
};

// The installed board (nullptr when none).
HostBoard* current_host();

}  // namespace model
