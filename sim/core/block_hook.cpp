// The block hook: every translated block passes here before it runs. The
// count advances by the block's cost, the access cursors are set for its
// stamps, tagged blocks (main, followed calls, faults, idle loops) are
// acted on (with the fast-forward of idle loops and of the busy wait on the
// cycle counter), the returns of followed calls are seen, and between blocks
// the slow path takes the events due (stops, presses, the interrupt).
#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "sim/core/core_internal.h"
#include "sim/core/thumb.h"

namespace sim::core {

using namespace detail;

void Emulator::Hooks::block(uc_engine* /*uc*/, uint64_t address, uint32_t size, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    const auto addr = static_cast<uint32_t>(address);
    e.clock_.settle(addr);
    if (e.debug_.port() != nullptr && e.debug_halt(addr)) return;
    if (e.attention_ || e.clock_.now() >= e.next_event_ || e.stop_->requested() || e.until_.condition) {
        if (e.slow_block(addr)) return;
    }
    e.enter_block(addr, size);
    e.exceptions_.block_runs();
    e.clock_.block_runs();
    if (e.cache_.covers(addr)) {
        const BlockInfo& b = e.cache_.block(addr, size);
        if (b.tag == kTagSpin) e.skip_spin(addr);
        if (e.check_sp_) {
            e.check_sp();
            if (e.stopping_) return;
        }
        e.check_sp_ = b.moves_sp;
        if (b.program != 0 && e.run_fast(addr, b)) return;
        e.stamps_.begin(b.ops, b.nloads, b.nstores);
        e.clock_.begin_block(b.cycles, e.cache_.firsts(b), e.cache_.steps(b), b.count, b.refill, b.leave,
                             addr + size);
        if (b.tag != kTagNone) e.block_tags(addr, b.tag);
    } else if (addr >= kStubs && addr < kStubsEnd) {
        if (e.check_sp_) {
            e.check_sp();
            if (e.stopping_) return;
        }
        e.check_sp_ = false;
        e.stamps_.none();
        e.clock_.begin_stub();
        e.rom_stub(addr);
    } else {
        e.set_fault(FaultKind::OutsideCode, addr, "");
        e.stopping_ = true;
        uc_emu_stop(e.uc_);
        return;
    }
    if (e.calls_.any_open()) e.calls_.returned(addr, e.clock_.block_start());
    if (addr == e.main_return_ && !e.main_returned_) {
        e.main_returned_ = true;
        e.main_return_cycle_ = e.clock_.now();
    }
    if (e.main_returned_ && e.after_main_.size() < 16 &&
        std::find(e.after_main_.begin(), e.after_main_.end(), addr) == e.after_main_.end()) {
        e.after_main_.push_back(addr);
    }
}

void Emulator::block_tags(uint32_t addr, uint8_t tag) {
    if (tag == kTagCall) {
        calls_.entered(addr, return_address(), clock_.block_start());
    } else if (tag == kTagMain) {
        main_return_ = return_address();
    } else if (tag == kTagVectors) {
        set_fault(FaultKind::OutsideCode, addr, "execution inside the vector table");
        stopping_ = true;
        uc_emu_stop(uc_);
    } else if (tag == kTagDefault) {
        set_fault(FaultKind::DefaultHandler, addr, "");
        stopping_ = true;
        uc_emu_stop(uc_);
    } else if (tag == kTagSelfLoop && idle_skipping()) {
        // Nothing can change until the next event: skip the idle iterations,
        // whole passes up to the first block start at or after the event.
        const uint64_t now = clock_.now();
        const uint64_t target = std::min(next_event_, now + (uint64_t{1} << 22));
        const uint64_t boundary = now + clock_.pending_refill();  // this pass's end
        const uint64_t pass = uint64_t{cache_.cached(addr).cycles} + clock_.pending_refill();
        if (target > boundary) clock_.skip((target - boundary + pass - 1) / pass * pass);
    }
}

// The block is `ldr Rt, [Rb, #4]; subs Rd, Rt, Rs; cmp Rd, Rl; bcc <block>`
// with Rb holding the DWT base: it repeats while (CYCCNT - Rs) < Rl. Each
// pass reads the count at its first instruction, 4 cycles after the previous
// pass, so the pass that ends the wait is known in advance; the passes before
// it are skipped (never past the next event) and that pass then runs as usual.
void Emulator::skip_spin(uint32_t addr) {
    const BlockInfo& b = cache_.cached(addr);
    if (!idle_skipping()) return;
    auto hw = [&](uint32_t a) { return thumb::halfword(image_.flash(), a); };
    const uint16_t ldr = hw(addr), sub = hw(addr + 2), cmp = hw(addr + 4);
    const int rb = (ldr >> 3) & 7, rs = (sub >> 6) & 7, rl = (cmp >> 3) & 7;
    int ids[3] = {thumb::reg_id(rb), thumb::reg_id(rs), thumb::reg_id(rl)};
    uint32_t base = 0, start = 0, limit = 0;
    void* ptrs[3] = {&base, &start, &limit};
    uc_reg_read_batch(uc_, ids, ptrs, 3);
    const uint32_t offset = ((ldr >> 6) & 0x1F) * 4u;
    if (base + offset != kCycleCounter) return;
    const uint64_t kPass = uint64_t{b.cycles} + b.refill;  // the pass, its branch taken
    // What this pass reads: at its first instruction, or at the block's end.
    const uint64_t now = clock_.now();
    const uint32_t first = static_cast<uint32_t>(now + (opts_.exact_stamps ? 0 : b.cycles)) - start;
    if (first >= limit) return;                                       // this pass ends the wait
    uint64_t passes = (uint64_t{limit} - first + kPass - 1) / kPass;  // passes that do not end it
    if (next_event_ > now) {
        // Land strictly before the event: the pass that runs after the skip
        // then ends at the boundary where it would have been taken unskipped.
        passes = std::min(passes, (next_event_ - now - 1) / kPass);
    } else {
        passes = 0;
    }
    clock_.skip(passes * kPass);
}

void Emulator::schedule_next_event() { next_event_ = std::min(until_.cycle, presses_.next_cycle()); }

bool Emulator::slow_block(uint32_t addr) {
    auto stop = [&](StopReason why) {
        reason_ = why;
        stopping_ = true;
        resume_ = addr;
        uc_emu_stop(uc_);
        return true;
    };
    attention_ = false;
    if (mmio_fault_ || faulted()) return stop(StopReason::Fault);
    if (exceptions_.reset_due()) {
        stopping_ = false;
        resume_ = addr;
        uc_emu_stop(uc_);
        return true;
    }
    if (stop_->requested()) return stop(StopReason::Interrupted);
    if (stop_latch_) {
        stop_latch_ = false;
        return stop(StopReason::Latches);
    }
    if (stop_effect_) {
        stop_effect_ = false;
        return stop(StopReason::Condition);
    }
    if (clock_.now() >= until_.cycle) return stop(StopReason::Cycle);
    while (presses_.take_at(clock_.now())) contact(clock_.now(), 0);
    schedule_next_event();
    if (exceptions_.take_line_check()) {
        if (board_->rom.irq_line()) {
            exceptions_.request_entry();
            resume_ = addr;
            stopping_ = false;
            uc_emu_stop(uc_);
            return true;
        }
    }
    if (until_.condition && until_.condition()) return stop(StopReason::Condition);
    return false;
}

}  // namespace sim::core
