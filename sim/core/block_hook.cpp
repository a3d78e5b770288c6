// The block hook: every translated block passes here before it runs. The
// count advances by the block's instructions, the access cursors are set for
// its stamps, tagged blocks (main, followed calls, faults, idle loops) are
// acted on, the returns of followed calls are seen, and between blocks the
// slow path takes the events due (stops, presses, the interrupt).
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
    e.settle_time(addr);
    if (e.debug_ != nullptr && e.debug_halt(addr)) return;
    if (e.attention_ || e.cycles_ >= e.next_event_ || e.stop_flag_.load(std::memory_order_relaxed) ||
        e.until_.condition) {
        if (e.slow_block(addr)) return;
    }
    e.enter_block(addr, size);
    e.just_returned_ = false;
    e.refill_paid_ = 0;
    if (addr < e.code_end_) {
        BlockInfo& b = e.flash_blocks_[addr >> 1];
        if (!b.filled || b.size != size) b = e.make_block(addr, size, b);
        if (b.tag == kTagSpin) e.skip_spin(addr);
        if (e.check_sp_) {
            e.check_sp();
            if (e.stopping_) return;
        }
        e.check_sp_ = b.moves_sp;
        if (b.program != 0 && e.run_fast(addr, b)) return;
        e.block_start_ = e.cycles_;
        e.block_loads_ = b.ops;
        e.block_stores_ = b.ops + b.nloads;
        e.block_nloads_ = b.nloads;
        e.block_nstores_ = b.nstores;
        e.load_cursor_ = 0;
        e.store_cursor_ = 0;
        e.cached_regs_ = 0;
        e.cycles_ += b.cycles;
        e.block_at_ = e.at_.data() + b.at;
        e.pending_refill_ = b.refill;
        e.pending_leave_ = b.leave;
        e.pending_next_ = addr + size;
        if (b.tag != kTagNone) e.block_tags(addr, b.tag);
    } else if (addr >= kStubs && addr < kStubsEnd) {
        if (e.check_sp_) {
            e.check_sp();
            if (e.stopping_) return;
        }
        e.check_sp_ = false;
        e.block_start_ = e.cycles_;
        e.block_nloads_ = 0;  // the stub makes no access of its own
        e.block_nstores_ = 0;
        e.cycles_ += service_cycles(e.opts_.timing);
        e.block_at_ = nullptr;
        e.rom_stub(addr);
    } else {
        e.set_fault(FaultKind::OutsideCode, addr, "");
        e.stopping_ = true;
        uc_emu_stop(e.uc_);
        return;
    }
    if (e.open_calls_ != 0) e.calls_returned(addr);
    if (addr == e.main_return_ && !e.main_returned_) {
        e.main_returned_ = true;
        e.main_return_cycle_ = e.cycles_;
    }
    if (e.main_returned_ && e.after_main_.size() < 16 &&
        std::find(e.after_main_.begin(), e.after_main_.end(), addr) == e.after_main_.end()) {
        e.after_main_.push_back(addr);
    }
}

uint32_t Emulator::return_address() const {
    uint32_t lr = 0;
    uc_reg_read(uc_, UC_ARM_REG_LR, &lr);
    return lr & ~1u;
}

void Emulator::calls_entered(uint32_t addr) {
    const uint32_t ret = return_address();
    for (FollowedCall& c : calls_) {
        if (c.entry != addr) continue;
        if (c.ret == kNoCall) ++open_calls_;
        c.ret = ret;
        c.watch->entered(block_start_);
    }
}

void Emulator::calls_returned(uint32_t addr) {
    for (FollowedCall& c : calls_) {
        if (c.ret != addr) continue;
        c.ret = kNoCall;
        --open_calls_;
        c.watch->returned(block_start_);
    }
}

bool Emulator::call_returns_to(uint32_t addr) const {
    if (open_calls_ == 0) return false;
    return std::any_of(calls_.begin(), calls_.end(), [&](const FollowedCall& c) { return c.ret == addr; });
}

void Emulator::schedule_next_event() {
    uint64_t next = until_.cycle;
    if (!press_cycles_.empty()) next = std::min(next, press_cycles_.back());
    next_event_ = next;
}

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
    if (reset_pending_) {
        stopping_ = false;
        resume_ = addr;
        uc_emu_stop(uc_);
        return true;
    }
    if (stop_flag_.load(std::memory_order_relaxed)) return stop(StopReason::Interrupted);
    if (stop_latch_) {
        stop_latch_ = false;
        return stop(StopReason::Latches);
    }
    if (stop_effect_) {
        stop_effect_ = false;
        return stop(StopReason::Condition);
    }
    if (cycles_ >= until_.cycle) return stop(StopReason::Cycle);
    while (!press_cycles_.empty() && press_cycles_.back() <= cycles_) {
        press_cycles_.pop_back();
        contact(cycles_, 0);
    }
    schedule_next_event();
    if (irq_check_ && !in_handler_) {
        irq_check_ = false;
        if (board_->rom.irq_line()) {
            irq_entry_ = true;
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
