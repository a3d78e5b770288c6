// Exceptions (a part of Emulator; not for use outside sim/core/): reset from
// the image's vector table, the button's interrupt entered between blocks
// and its handler's return as the core does them (the frame on the stack,
// EXC_RETURN in LR, IPSR), the handler's state, and what the run loop is
// to take when the engine has stopped for one of them.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/elf.h"

struct uc_struct;  // Unicorn's engine

namespace sim::core {

class Exceptions {
public:
    bool out_of_reset() const { return started_; }
    bool in_handler() const { return in_handler_; }
    uint64_t taken() const { return taken_; }    // interrupts entered
    uint32_t resets() const { return resets_; }  // system resets taken

    // A block runs: the next entry is no longer straight after a return.
    void block_runs() { just_returned_ = false; }

    // The interrupt line may have risen (a press, a ROM call), or a press
    // that came during the handler may now be taken (its return): look at
    // the line before the next block.
    void check_line() { line_check_ = true; }
    // Whether to look now: once after each check_line(), and never while the
    // handler runs (the press stays pending until it returns).
    bool take_line_check() {
        if (!line_check_ || in_handler_) return false;
        line_check_ = false;
        return true;
    }

    // Why the engine stopped, for the run loop: the line is up (enter the
    // handler before the block it stopped at), the handler branched to
    // EXC_RETURN, or a system reset was asked for (a watchdog write).
    void clear_stops() {
        entry_due_ = false;
        return_due_ = false;
    }
    void request_entry() { entry_due_ = true; }
    void request_return() { return_due_ = true; }
    void request_reset() { reset_due_ = true; }
    bool entry_due() const { return entry_due_; }
    bool return_due() const { return return_due_; }
    bool reset_due() const { return reset_due_; }
    // Takes the system reset asked for, and counts it: true once.
    bool take_reset() {
        if (!reset_due_) return false;
        reset_due_ = false;
        ++resets_;
        return true;
    }

    // Out of reset as the core comes out of it: SP from word 0 of the image,
    // the stack reserve painted (for the lowest SP reached), LR, xPSR with
    // the Thumb bit, the masks and CONTROL at 0, thread mode. Returns where
    // the core starts: the reset vector.
    uint32_t reset(uc_struct* uc, const Image& image);

    // The exception frame (r0-r3, r12, LR, the return address and xPSR)
    // stacked below SP, realigned to 8 bytes; not `stacked` when it would lie
    // outside RAM (then nothing changed).
    struct Frame {
        uint32_t sp;
        bool stacked;
    };
    Frame stack(uc_struct* uc, uint32_t return_pc) const;
    // Enters the button's handler over the frame stacked at `sp`: SP,
    // EXC_RETURN, IPSR, the entry's cycles. Returns the handler's address.
    uint32_t enter(uc_struct* uc, Clock& clock, const Image& image, uint32_t sp);
    // The handler has returned: the frame at SP unstacked, thread mode, the
    // return's cycles, the line to be looked at again. Not `unstacked` when
    // the frame lies outside RAM (at `sp`; then nothing changed).
    struct Return {
        uint32_t sp;
        bool unstacked;
        uint32_t resume;  // the stacked return address
    };
    Return leave(uc_struct* uc, Clock& clock);

private:
    uint64_t taken_ = 0;
    uint32_t resets_ = 0;
    bool started_ = false;
    bool in_handler_ = false;
    bool just_returned_ = false;  // an exception return with no block run since
    bool line_check_ = false;
    bool entry_due_ = false, return_due_ = false, reset_due_ = false;
};

}  // namespace sim::core
