// The emulated core's time (a part of Emulator; not for use outside
// sim/core/). The count advances block by block: a block's cost under the
// time model (timing.h) goes in as it starts; what it cannot know in advance
// is added as it happens or as the next block begins: the waits of its
// accesses and divides, and its final branch's refill, paid when the branch
// was taken. Exception entry and return take the refill's place. Each
// instruction's first cycle, from the running block's start, is what an
// access is stamped with (stamps.h).
#pragma once

#include <cstdint>
#include <span>

#include "sim/core/timing.h"

struct uc_struct;  // Unicorn's engine

namespace sim::core {

class Clock {
public:
    explicit Clock(const TimingOptions& timing) : timing_(timing) {}
    Clock(const Clock&) = delete;  // the divide hooks hold its address
    Clock& operator=(const Clock&) = delete;

    const TimingOptions& timing() const { return timing_; }
    uint64_t now() const { return cycles_; }
    // The count before the running block's first instruction.
    uint64_t block_start() const { return block_start_; }
    // The last block's refill, not yet paid.
    uint32_t pending_refill() const { return pending_refill_; }
    uint64_t skipped() const { return skipped_; }

    // A block is about to start at `addr`: the previous block's refill, paid
    // when its branch was taken (always, or `addr` is not the address after
    // it), and the cycles its accesses waited.
    void settle(uint32_t addr) {
        cycles_ += extra_;
        extra_ = 0;
        if (pending_refill_ != 0) {
            // Kept until a block runs: a stop before this block, and the
            // resumption at it, leave it for an exception entry there.
            const bool taken = pending_leave_ == Leave::Always || addr != pending_next_;
            refill_paid_ = taken ? refill_to(addr, pending_refill_) : 0;
            cycles_ += refill_paid_;
            pending_refill_ = 0;
            if (taken) tail_ = Step{};
        }
    }
    // The refill of a branch taken to `target`: one more when the target is
    // a 32-bit instruction that is not word-aligned (its second halfword is
    // in the next word; measured on silicon).
    uint32_t refill_to(uint32_t target, uint32_t refill) const {
        if (refill == 0 || (target & 2u) == 0 || size_t{target} + 1 >= code_.size()) return refill;
        const auto hw = static_cast<uint16_t>(code_[target] | (code_[target + 1] << 8));
        const unsigned top = hw >> 11;
        return top == 0x1D || top == 0x1E || top == 0x1F ? refill + 1 : refill;
    }
    // The block runs: no exception entry can take the place of the refill
    // paid as it began any more.
    void block_runs() { refill_paid_ = 0; }
    // The engine runs a block of `cycles` whose instructions start at
    // `firsts` (from the block's start), leaving by `leave` with `refill`
    // when its branch is taken; `next` is the address after it.
    // `steps` are its instructions' (timing.h): the rules between the first
    // of them and the instruction before it apply here, whatever ended the
    // block before.
    void begin_block(uint32_t cycles, const uint16_t* firsts, const Step* steps, uint32_t count,
                     uint16_t refill, Leave leave, uint32_t next) {
        begin_steps(steps, count);
        block_start_ = cycles_;
        cycles_ =
            static_cast<uint64_t>(static_cast<int64_t>(cycles_) + cycles - head_.earlier + head_.longer);
        block_at_ = firsts;
        pending_refill_ = refill;
        pending_leave_ = leave;
        pending_next_ = next;
    }
    // A ROM stub runs: its `bx lr`, one instruction.
    void begin_stub() {
        block_start_ = cycles_;
        cycles_ += service_cycles(timing_);
        block_at_ = nullptr;
        block_steps_ = nullptr;
        head_ = Neighbours{};
        tail_ = tail_before_ = Step{};
        tail_started_ = false;
    }

    // The first cycle of the running block's instruction `index`, from the
    // block's start.
    // (The first instruction starts `earlier` cycles before the block's
    // start, the later ones `longer` cycles later too, by the rules with the
    // instruction before the block.)
    int64_t cycle_of(uint32_t index) const {
        const int64_t own = block_at_ != nullptr ? block_at_[index] : index;
        return own - head_.earlier + (index > 0 ? head_.longer : 0);
    }
    // Where the running block's instruction `index` starts, after its waits so far.
    uint64_t instruction_cycle(uint32_t index) const {
        return static_cast<uint64_t>(static_cast<int64_t>(block_start_ + extra_) + cycle_of(index));
    }

    // Waits of the running block: a divide's cycles beyond those it was
    // counted with, an access's wait states on the system bus (the core's
    // private peripherals from 0xE0000000 on have none), a port access's.
    void wait(uint32_t cycles) { extra_ += cycles; }
    void bus_wait(uint32_t addr) {
        if (addr < 0xE0000000u) extra_ += timing_.bus_wait;
    }
    void port_wait() { extra_ += timing_.bus_wait; }

    // Idle iterations fast-forwarded, exact to the cycle.
    void skip(uint64_t cycles) {
        skipped_ += cycles;
        cycles_ += cycles;
    }

    // One pass of a block the core runs itself (fast_run.cpp): its cost, then
    // its waits and its branch's refill `refill` (0 when not paid) at its end.
    void begin_pass(uint32_t cycles, const uint16_t* firsts, const Step* steps, uint32_t count) {
        begin_steps(steps, count);
        block_start_ = cycles_;
        cycles_ =
            static_cast<uint64_t>(static_cast<int64_t>(cycles_) + cycles - head_.earlier + head_.longer);
        block_at_ = firsts;
    }
    // (`refill` is the branch's, 0 when not taken; `next` its target.)
    uint32_t end_pass(uint32_t refill, uint32_t next) {
        cycles_ += extra_;
        extra_ = 0;
        refill = refill_to(next, refill);
        cycles_ += refill;
        if (refill != 0) tail_ = Step{};
        return refill;
    }
    // After its last pass: the refill of that pass is paid as the next block
    // (at `next`) begins, as after a block of the engine's.
    // (`paid` is what end_pass charged for `refill`.)
    void hand_back(uint32_t paid, uint32_t refill, uint32_t next) {
        cycles_ -= paid;
        pending_refill_ = refill;
        pending_leave_ = Leave::Always;
        pending_next_ = next;
    }

    // Exception entry: stacking and the vector fetch in place of the refill
    // of the branch it interrupts (paid as the block after it began);
    // straight after a return, the tail-chained entry instead (the return's
    // cost was counted at the return).
    void exception_entry(bool tail_chained);
    // Exception return: it replaces the refill of the handler's last branch.
    void exception_return();
    // Back to `cycle`, before the instruction that starts there: nothing of
    // the running block after it is owed (a halt in a block's middle).
    // `index` is the running block's instruction that starts at `cycle`: the
    // instruction before it is the one the next block's rules follow.
    void rewind(uint64_t cycle, uint32_t index) {
        cycles_ = cycle;
        extra_ = 0;
        pending_refill_ = 0;
        if (block_steps_ != nullptr && index < block_count_) {
            tail_ = index == 0 ? tail_before_ : block_steps_[index - 1];
        }
        // `cycle` has the instruction's earlier start in it already.
        tail_started_ = true;
        divide_addr_ = UINT32_MAX;
    }
    // Where the running block's instruction `index`, at `pc`, starts, before
    // it runs: without the wait its divide hook, called before the halt, added.
    uint64_t before_instruction(uint32_t index, uint32_t pc) const {
        return instruction_cycle(index) - (pc == divide_addr_ ? divide_wait_ : 0);
    }
    // The instruction the next block's rules follow (tests).
    const Step& previous() const { return tail_; }

    // A code hook on every SDIV and UDIV of `code` below `code_end`: a
    // divide's cost depends on its operands, known only as it runs.
    void hook_divides(uc_struct* uc, std::span<const uint8_t> code, uint32_t code_end);

private:
    static void divide(uc_struct* uc, uint64_t address, uint32_t size, void* user);
    void begin_steps(const Step* steps, uint32_t count) {
        block_steps_ = steps;
        block_count_ = count;
        tail_before_ = tail_;
        head_ = steps != nullptr && count > 0 ? neighbour_cycles(tail_, steps[0], timing_) : Neighbours{};
        if (tail_started_) head_.earlier = 0;
        tail_started_ = false;
        divide_addr_ = UINT32_MAX;
        if (steps != nullptr && count > 0) tail_ = steps[count - 1];
    }

    const TimingOptions timing_;
    uint64_t cycles_ = 0;
    uint64_t block_start_ = 0;
    uint64_t extra_ = 0;                  // cycles the running block's accesses and divides added
    uint64_t skipped_ = 0;                // cycles fast-forwarded by idle skipping
    const uint16_t* block_at_ = nullptr;  // the running block's first cycles (nullptr: one each)
    uint32_t pending_refill_ = 0;         // the last block's branch refill, not yet paid
    uint32_t refill_paid_ = 0;            // the refill paid as the next block began (none has run since)
    uint32_t pending_next_ = 0;           // the address after that block
    Leave pending_leave_ = Leave::Falls;
    // The rules between neighbours across blocks: the instruction before the
    // next block, the one before the running block, the running block's
    // instructions and what the rules changed at its start.
    Step tail_, tail_before_;
    const Step* block_steps_ = nullptr;
    uint32_t block_count_ = 0;
    Neighbours head_;
    bool tail_started_ = false;          // a halt put the next instruction at its start already
    uint32_t divide_addr_ = UINT32_MAX;  // the last divide timed in the running block, and its wait
    uint32_t divide_wait_ = 0;
    std::span<const uint8_t> code_;  // the image's flash, for the divides' operands
};

}  // namespace sim::core
