// The clock: instructions counted block by block (one instruction is one
// cycle), each access's own cycle from the block's instruction layout, the block tags that mark entries and returns the core watches, the
// slow path between blocks that takes events, and the busy-wait
// fast-forward that skips idle iterations without changing their outcome.
#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <span>
#include <vector>

#include "sim/core/core_internal.h"

namespace sim {

using namespace core_detail;

namespace {


// Does this Thumb instruction (first halfword hw, second hw2) possibly lower SP?
bool lowers_sp(uint16_t hw, uint16_t hw2, bool wide) {
    if (!wide) {
        if ((hw & 0xFE00) == 0xB400) return true;  // PUSH
        if ((hw & 0xFF80) == 0xB080) return true;  // SUB SP, #imm
        if ((hw & 0xFF00) == 0x4600 && (((hw >> 4) & 8) | (hw & 7)) == 13) return true;  // MOV SP, Rm
        if ((hw & 0xFF00) == 0x4400 && (((hw >> 4) & 8) | (hw & 7)) == 13) return true;  // ADD SP, Rm
        return false;
    }
    if (hw == 0xE92D) return true;                            // STMDB SP!
    if (hw == 0xF84D && (hw2 & 0x0F00) == 0x0D00) return true;  // STR Rt, [SP, #-imm]!
    if ((hw & 0xFBEF) == 0xF1AD && ((hw2 >> 8) & 0xF) == 13) return true;  // SUB.W SP, SP, #imm
    if ((hw & 0xFBFF) == 0xF2AD && ((hw2 >> 8) & 0xF) == 13) return true;  // SUBW SP, SP, #imm
    if ((hw & 0xFFEF) == 0xEBAD && ((hw2 >> 8) & 0xF) == 13) return true;  // SUB.W SP, SP, Rm
    if ((hw & 0xFFBF) == 0xED2D) return true;                 // VPUSH
    if ((hw & 0xFFF0) == 0xE920 || (hw & 0xFFF0) == 0xE8A0) return (hw & 0xF) == 13;  // STM to SP
    return false;
}

}  // namespace

void Emulator::Hooks::block(uc_engine* /*uc*/, uint64_t address, uint32_t size, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    const auto addr = static_cast<uint32_t>(address);
    if (e.debug_ != nullptr && e.debug_halt(addr)) return;
    if (e.attention_ || e.cycles_ >= e.next_event_ ||
        e.stop_flag_.load(std::memory_order_relaxed) || e.until_.condition) {
        if (e.slow_block(addr)) return;
    }
    e.enter_block(addr, size);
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
        e.cycles_ += b.count;
        e.last_count_ = b.count;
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
        e.cycles_ += 1;
        e.last_count_ = 1;
        e.rom_stub(addr);
    } else {
        e.set_fault(FaultKind::OutsideCode, addr, "");
        e.stopping_ = true;
        uc_emu_stop(e.uc_);
        return;
    }
    if (addr == e.effect_return_) {
        e.effect_return_ = UINT32_MAX;
        if (!e.runs_.empty()) {
            e.runs_.back().end = e.block_start_;
            e.runs_.back().finished = true;
        }
        e.notify_effect(e.block_start_, 0);
    }
    if (addr == e.watch_return_) {
        Watch& w = e.watches_[e.watch_active_];
        const uint64_t took = e.cycles_ - e.last_count_ - e.watch_start_;
        ++w.stats.calls;
        w.stats.cycles += took;
        w.stats.min = std::min(w.stats.min, took);
        w.stats.max = std::max(w.stats.max, took);
        e.watch_return_ = UINT32_MAX;
    }
    if (addr == e.main_return_ && !e.main_returned_) {
        e.main_returned_ = true;
        e.main_return_cycle_ = e.cycles_;
    }
    if (e.main_returned_ && e.after_main_.size() < 16 &&
        std::find(e.after_main_.begin(), e.after_main_.end(), addr) == e.after_main_.end()) {
        e.after_main_.push_back(addr);
    }
}

// Decodes the block once: its instruction count and its loads and stores
// (kept in memops_, loads first, then stores, each in program order; reused
// when a block of the same size is retagged).
Emulator::BlockInfo Emulator::make_block(uint32_t addr, uint32_t size, const BlockInfo& old) {
    BlockInfo b;
    b.size = size;
    b.filled = true;
    const auto& flash = image_.flash();
    const size_t end = std::min<size_t>(size_t{addr} + size, flash.size());
    const std::span<const uint8_t> code(flash.data() + std::min<size_t>(addr, end), flash.data() + end);
    std::vector<MemOp> ops;
    const uint32_t count = decode_memops(code, ops);
    const auto stores = std::stable_partition(ops.begin(), ops.end(), [](const MemOp& op) { return op.load; });
    if (old.filled && old.size == size) {
        b.ops = old.ops;
    } else {
        b.ops = static_cast<uint32_t>(memops_.size());
        memops_.insert(memops_.end(), ops.begin(), ops.end());
    }
    b.nloads = static_cast<uint16_t>(stores - ops.begin());
    b.nstores = static_cast<uint16_t>(ops.end() - stores);
    b.count = static_cast<uint16_t>(std::max<uint32_t>(count, 1));
    const bool watched = std::any_of(watches_.begin(), watches_.end(),
                                     [&](const Watch& w) { return w.addr == addr; });
    if (addr < kFlashBase + kVectorTableBytes) {
        b.tag = kTagVectors;
    } else if (watched) {
        b.tag = kTagWatch;
    } else if (addr == default_handler_) {
        b.tag = kTagDefault;
    } else if (addr == main_) {
        b.tag = kTagMain;
    } else {
        for (int k = 1; k <= kEffectCount; ++k) {
            if (addr == effect_addr_[k]) b.tag = static_cast<uint8_t>(k);
        }
    }
    auto hw = [&](uint32_t a) {
        return a + 1 < flash.size() ? static_cast<uint16_t>(flash[a] | (flash[a + 1] << 8))
                                    : uint16_t{0};
    };
    for (uint32_t a = addr; a < addr + size && a + 1 < flash.size();) {
        const uint16_t h = hw(a);
        const bool wide = (h >> 11) >= 0x1D;
        if (lowers_sp(h, wide ? hw(a + 2) : 0, wide)) b.moves_sp = true;
        a += wide ? 4 : 2;
    }
    if (b.tag != kTagNone) return b;
    if (opts_.fast_blocks && !b.moves_sp) {
        if (old.filled && old.size == size && old.program != 0) {
            b.program = old.program;
        } else if (auto program = fast::decode(addr, code); program && !program->accesses.empty()) {
            // (without an access the engine runs a block faster than the core)
            programs_.push_back(std::move(*program));
            b.program = static_cast<uint32_t>(programs_.size());
        }
    }
    // `b .`: a loop that does nothing until an event arrives.
    if (size == 2 && hw(addr) == 0xE7FE) b.tag = kTagSelfLoop;
    // A busy wait on the cycle counter (see skip_spin).
    if (size == 8) {
        const uint16_t ldr = hw(addr), sub = hw(addr + 2), cmp = hw(addr + 4), bcc = hw(addr + 6);
        const int rt = ldr & 7, rd = sub & 7, rn = (sub >> 3) & 7;
        const bool shape = (ldr & 0xF800) == 0x6800 && (sub & 0xFE00) == 0x1A00 &&
                           (cmp & 0xFFC0) == 0x4280 && (bcc & 0xFF00) == 0xD300;
        const auto target = static_cast<uint32_t>(
            static_cast<int64_t>(addr) + 6 + 4 + 2 * static_cast<int8_t>(bcc & 0xFF));
        if (shape && rn == rt && (cmp & 7) == rd && target == addr) b.tag = kTagSpin;
    }
    return b;
}

void Emulator::block_tags(uint32_t addr, uint8_t tag) {
    if (tag >= 1 && tag <= kEffectCount) {
        uint32_t lr = 0;
        uc_reg_read(uc_, UC_ARM_REG_LR, &lr);
        effect_return_ = lr & ~1u;
        runs_.push_back(EffectRun{tag, block_start_, 0, latches(), 0, false});
        notify_effect(block_start_, tag);
    } else if (tag == kTagWatch) {
        for (size_t i = 0; i < watches_.size(); ++i) {
            if (watches_[i].addr == addr) watch_active_ = i;
        }
        uint32_t lr = 0;
        uc_reg_read(uc_, UC_ARM_REG_LR, &lr);
        watch_return_ = lr & ~1u;
        // Cycles from the first instruction of the function on.
        watch_start_ = block_start_;
    } else if (tag == kTagMain) {
        uint32_t lr = 0;
        uc_reg_read(uc_, UC_ARM_REG_LR, &lr);
        main_return_ = lr & ~1u;
    } else if (tag == kTagVectors) {
        set_fault(FaultKind::OutsideCode, addr, "execution inside the vector table");
        stopping_ = true;
        uc_emu_stop(uc_);
    } else if (tag == kTagDefault) {
        set_fault(FaultKind::DefaultHandler, addr, "");
        stopping_ = true;
        uc_emu_stop(uc_);
    } else if (tag == kTagSelfLoop && opts_.idle_skip && !until_.condition && !in_handler_) {
        // Nothing can change until the next event: skip the idle iterations.
        const uint64_t target = std::min(next_event_, cycles_ + (uint64_t{1} << 22));
        if (target > cycles_) {
            skipped_ += target - cycles_;
            cycles_ = target;
        }
    }
}


// The block is `ldr Rt, [Rb, #4]; subs Rd, Rt, Rs; cmp Rd, Rl; bcc <block>`
// with Rb holding the DWT base: it repeats while (CYCCNT - Rs) < Rl. Each
// pass reads the count at its first instruction, 4 cycles after the previous
// pass, so the pass that ends the wait is known in advance; the passes before
// it are skipped (never past the next event) and that pass then runs as usual.
void Emulator::skip_spin(uint32_t addr) {
    if (!opts_.idle_skip || in_handler_ || until_.condition) return;
    const auto& f = image_.flash();
    auto hw = [&](uint32_t a) { return static_cast<uint16_t>(f[a] | (f[a + 1] << 8)); };
    const uint16_t ldr = hw(addr), sub = hw(addr + 2), cmp = hw(addr + 4);
    const int rb = (ldr >> 3) & 7, rs = (sub >> 6) & 7, rl = (cmp >> 3) & 7;
    int ids[3] = {UC_ARM_REG_R0 + rb, UC_ARM_REG_R0 + rs, UC_ARM_REG_R0 + rl};
    uint32_t base = 0, start = 0, limit = 0;
    void* ptrs[3] = {&base, &start, &limit};
    uc_reg_read_batch(uc_, ids, ptrs, 3);
    const uint32_t offset = ((ldr >> 6) & 0x1F) * 4u;
    if (base + offset != kCycleCounter) return;
    constexpr uint64_t kPass = 4;
    // What this pass reads: at its first instruction, or at the block's end.
    const uint32_t first = static_cast<uint32_t>(cycles_ + (opts_.exact_stamps ? 0 : kPass)) - start;
    if (first >= limit) return;  // this pass ends the wait
    uint64_t passes = (uint64_t{limit} - first + kPass - 1) / kPass;  // passes that do not end it
    if (next_event_ > cycles_) {
        passes = std::min(passes, (next_event_ - cycles_) / kPass);
    } else {
        passes = 0;
    }
    cycles_ += passes * kPass;
    skipped_ += passes * kPass;
}

void Emulator::notify_effect(uint64_t cycle, int effect) {
    if (until_.effect_change) {
        stop_effect_ = true;
        attention_ = true;
    }
    effect_ = effect;
    for (FrameSink* s : sinks_) s->effect(cycle, effect);
}

// Accesses arrive in program order, so the search starts at the load or
// store of the same direction matched last (a multi-word one may make
// several accesses). Loads and stores keep cursors of their own: a read
// that needs no time (see Hooks::port_read) leaves the loads' cursor where
// it was, and the stores' search does not pass over it.
uint64_t Emulator::search_access(uint32_t addr, unsigned size, bool load) {
    // A register that no later instruction of the block writes is read once.
    auto gpr = [this](uint8_t r, bool stable) {
        const auto b = static_cast<uint16_t>(1u << r);
        if (stable && (cached_regs_ & b) != 0) return reg_cache_[r];
        uint32_t v = 0;
        const int id = r <= 12 ? UC_ARM_REG_R0 + r : r == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
        uc_reg_read(uc_, id, &v);
        if (stable) {
            reg_cache_[r] = v;
            cached_regs_ |= b;
        }
        return v;
    };
    const MemOp* ops = memops_.data() + (load ? block_loads_ : block_stores_);
    const uint32_t n = load ? block_nloads_ : block_nstores_;
    uint32_t& cursor = load ? load_cursor_ : store_cursor_;
    for (uint32_t i = cursor; i < n; ++i) {
        const MemOp& op = ops[i];
        // The only one of its direction left: nothing else in the block can
        // have made the access (stack and literal accesses never reach the
        // board), nor any later one of this direction (a split one).
        if (op.last) {
            cursor = i;
            return block_start_ + op.index;
        }
        if (op.cond != 0xE && !condition_holds(op.cond, reg_apsr())) continue;
        uint32_t ea = gpr(op.rn, op.stable) + static_cast<uint32_t>(op.offset);
        if (op.rm != 0xFF) ea += gpr(op.rm, op.stable) << op.shift;
        // Overlap, so that an unaligned access split in two still matches.
        if (addr < ea + op.span && ea < addr + size) {
            cursor = addr + size >= ea + op.span ? i + 1 : i;  // more to come from it?
            return block_start_ + op.index;
        }
    }
    ++inexact_;
    return cycles_ - 1;
}

uint32_t Emulator::reg_apsr() const {
    uint32_t v = 0;
    uc_reg_read(uc_, UC_ARM_REG_APSR, &v);
    return v;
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
        board_->rom.press();
        irq_check_ = true;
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

}  // namespace sim
