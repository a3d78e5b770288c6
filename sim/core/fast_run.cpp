// The blocks the core runs itself (fast_blocks.h): called from the block hook
// in place of the engine running the block. Each pass does what the hook and
// the engine would do for one execution of the block: the block's count,
// every port access handed to the board at its instruction's cycle, the
// registers and flags as the instructions leave them. A block that branches
// back to itself is run pass after pass while nothing is due; then the
// registers go back to the engine, and writing the PC makes the engine
// resume at the next block without running this one.
#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include <cstring>

#include "sim/core/core_internal.h"
#include "sim/core/thumb.h"

namespace sim::core {

using namespace detail;
using thumb::reg_id;  // r0..r12 and LR: the programs use neither SP nor PC

bool Emulator::run_fast(uint32_t addr, const BlockInfo& b) {
    if (!opts_.exact_stamps || debug_.port() != nullptr || until_.condition || main_returned_ ||
        calls_.returns_to(addr) || addr == main_return_) {
        return false;
    }
    const fast::Program& p = cache_.program(b);
    fast::State s;
    int ids[16];
    void* ptrs[16];
    int n = 0;
    const uint16_t used = static_cast<uint16_t>(p.regs_read | p.regs_written);
    for (unsigned r = 0; r < 15; ++r) {
        if (r == 13 || ((used >> r) & 1u) == 0) continue;
        ids[n] = reg_id(r);
        ptrs[n] = &s.r[r];
        ++n;
    }
    uc_reg_read_batch(uc_, ids, ptrs, n);
    uc_reg_read(uc_, UC_ARM_REG_APSR_NZCV, &s.apsr);

    // Every address of a pass, from the registers at its start: a port
    // register, a RAM word or the cycle counter, else the engine runs the
    // block (and reports what it must).
    auto addresses_ok = [&] {
        for (const fast::Access& a : p.accesses) {
            const uint32_t at = s.r[a.rn] + a.offset;
            const bool ok =
                a.port ? model::Ports::contains(at, a.bytes)
                       : at == kCycleCounter || (at >= kRamBase && at - kRamBase <= kRamSize - a.bytes);
            if (!ok) return false;
        }
        return true;
    };
    if (!addresses_ok()) return false;

    // Each access at its instruction's first cycle under the time model,
    // after the waits of the pass's earlier accesses.
    struct Mem {
        Emulator& e;
        uint64_t when(uint16_t index) const { return e.clock_.instruction_cycle(index); }
        uint16_t port_read(uint32_t at, uint16_t index) {
            e.board_->clock.set(when(index));
            e.clock_.port_wait();
            return static_cast<uint16_t>(e.board_->read_port(at, 2));
        }
        void port_write(uint32_t at, uint16_t value, uint16_t index) {
            e.board_->clock.set(when(index));
            e.clock_.port_wait();
            e.board_->write_port(at, 2, value);
        }
        uint32_t word_read(uint32_t at, uint16_t index) {
            uint32_t v;
            if (at == kCycleCounter) {  // as the system registers answer (and record) it
                e.board_->clock.set(when(index));
                e.board_->read(at, 4, v);
                return v;
            }
            std::memcpy(&v, e.ram_.data() + (at - kRamBase), 4);
            return v;
        }
    } mem{*this};

    uint32_t next = addr;
    uint32_t refill = 0, paid = 0;
    for (bool first = true;; first = false) {
        if (!first) enter_block(addr, b.size);  // the hook did it for the first pass
        clock_.begin_pass(b.cycles, cache_.firsts(b), cache_.steps(b), b.count);
        next = fast::run(p, s, mem);
        refill = b.leave == Leave::Always || (b.leave == Leave::IfTaken && next != p.next) ? b.refill : 0;
        paid = clock_.end_pass(refill, next);
        ++fast_passes_;
        if (next != addr) break;
        if (attention_ || clock_.now() >= next_event_ || stop_->requested() || !addresses_ok()) {
            break;
        }
    }
    // The last pass's refill is paid as the next block begins, as after a
    // block of the engine's (an exception entry then takes its place).
    clock_.hand_back(paid, refill, next);

    // Back to the engine: the registers written, the flags, and the PC (the
    // engine then resumes there; this block does not run again).
    n = 0;
    for (unsigned r = 0; r < 15; ++r) {
        if (r == 13 || ((p.regs_written >> r) & 1u) == 0) continue;
        ids[n] = reg_id(r);
        ptrs[n] = &s.r[r];
        ++n;
    }
    uc_reg_write_batch(uc_, ids, ptrs, n);
    if (p.flags_written) uc_reg_write(uc_, UC_ARM_REG_APSR_NZCV, &s.apsr);
    const uint32_t thumb_pc = next | 1u;
    uc_reg_write(uc_, UC_ARM_REG_PC, &thumb_pc);
    resume_ = next;
    check_sp_ = false;
    return true;
}

}  // namespace sim::core
