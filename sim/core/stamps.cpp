// Stamping: the search through the running block's loads and stores for the
// one that made an access (the common case is inline, stamps.h).
#include "sim/core/stamps.h"

#include <unicorn/unicorn.h>

#include "sim/core/thumb.h"

namespace sim::core {

namespace {

uint32_t apsr(uc_struct* uc) {
    uint32_t v = 0;
    uc_reg_read(uc, UC_ARM_REG_APSR, &v);
    return v;
}

}  // namespace

// Accesses arrive in program order, so the search starts at the load or
// store of the same direction matched last (a multi-word one may make
// several accesses). Loads and stores keep cursors of their own: a read
// that needs no time (see Hooks::port_read) leaves the loads' cursor where
// it was, and the stores' search does not pass over it.
uint64_t Stamps::search(const Clock& clock, uint32_t addr, unsigned size, bool load) {
    // A register that no later instruction of the block writes is read once.
    auto gpr = [this](uint8_t r, bool stable) {
        const auto b = static_cast<uint16_t>(1u << r);
        if (stable && (cached_regs_ & b) != 0) return reg_cache_[r];
        uint32_t v = 0;
        uc_reg_read(uc_, thumb::reg_id(r), &v);
        if (stable) {
            reg_cache_[r] = v;
            cached_regs_ |= b;
        }
        return v;
    };
    const MemOp* ops = cache_.memops() + (load ? loads_ : stores_);
    const uint32_t n = load ? nloads_ : nstores_;
    uint32_t& cursor = load ? load_cursor_ : store_cursor_;
    for (uint32_t i = cursor; i < n; ++i) {
        const MemOp& op = ops[i];
        // The only one of its direction left: nothing else in the block can
        // have made the access (stack and literal accesses never reach the
        // board), nor any later one of this direction (a split one).
        if (op.last) {
            cursor = i;
            return clock.instruction_cycle(op.index);
        }
        if (op.cond != 0xE && !condition_holds(op.cond, apsr(uc_))) continue;
        uint32_t ea = gpr(op.rn, op.stable) + static_cast<uint32_t>(op.offset);
        if (op.rm != 0xFF) ea += gpr(op.rm, op.stable) << op.shift;
        // Overlap, so that an unaligned access split in two still matches.
        if (addr < ea + op.span && ea < addr + size) {
            cursor = addr + size >= ea + op.span ? i + 1 : i;  // more to come from it?
            return clock.instruction_cycle(op.index);
        }
    }
    ++inexact_;
    return clock.now() - 1;
}

}  // namespace sim::core
