// The core's side of debugging and coverage: a DebugPort's per-instruction
// and data-access hooks, halting before an instruction (at a block's start
// or in its middle, with the cycle count exact), undoing an instruction that
// hit a watchpoint so that the debugger sees the state before it, and
// registers and memory as a debugger reads and writes them.
#include "sim/core/debug_hooks.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "sim/core/core_internal.h"
#include "sim/core/emulator.h"
#include "sim/core/thumb.h"

namespace sim::core {

using namespace detail;

namespace {

const Region* peripheral(uint32_t addr) {
    for (const Region& r : kRegions) {
        if (addr >= r.base && addr - r.base < r.size) return &r;
    }
    return nullptr;
}

bool in_ram(uint32_t addr, size_t n) {
    return addr >= kRamBase && n <= kRamSize && addr - kRamBase <= kRamSize - n;
}

}  // namespace

void DebugHooks::attach(uc_struct* uc, DebugPort* port, void* user) {
    if (port == port_) return;
    for (const size_t h : hooks_) uc_hook_del(uc, h);
    hooks_.clear();
    port_ = port;
    hit_ = false;
    drop_write_ = false;
    if (port == nullptr) {
        if (state_ != nullptr) uc_context_free(state_);
        state_ = nullptr;
        // Translated code without the per-instruction calls from now on.
        uc_ctl_remove_cache(uc, kFlashBase, kFlashBase + kFlashSize);
        return;
    }
    // A port attached in place of another keeps the saved state it had.
    if (state_ == nullptr) check(uc_context_alloc(uc, &state_), "debug state");
    uc_hook h = 0;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Emulator::Hooks::code), user, 1, 0),
          "code hook");
    hooks_.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&Emulator::Hooks::data), user, 1, 0),
          "data hook");
    hooks_.push_back(h);
}

void DebugHooks::record_write(uc_struct* uc, uint32_t addr, unsigned size) {
    if (written_.size() >= kMaxWrites) return;
    Written w{addr, static_cast<uint8_t>(size), {}};
    uc_mem_read(uc, addr, w.old.data(), w.size);
    written_.push_back(w);
}

void DebugHooks::watchpoint(uc_struct* uc, uint32_t pc, uint64_t cycle, bool drop_write) {
    hit_ = true;
    hit_pc_ = pc;
    hit_cycle_ = cycle;
    uc_context_save(uc, state_);
    if (drop_write) drop_write_ = true;
}

DebugHooks::Before DebugHooks::undo(uc_struct* uc) {
    hit_ = false;
    drop_write_ = false;
    uc_context_restore(uc, state_);
    // Every RAM write of the watched instruction, undone last one first.
    for (auto w = written_.rbegin(); w != written_.rend(); ++w) {
        uc_mem_write(uc, w->addr, w->old.data(), w->size);
    }
    written_.clear();
    return Before{hit_cycle_, hit_pc_};
}

// --- the Emulator's side ---------------------------------------------------------

void Emulator::attach(DebugPort* port) { debug_.attach(uc_, port, this); }

void Emulator::power_on() {
    if (!exceptions_.out_of_reset()) reset_cpu();
}

void Emulator::restart() {
    fault_ = Fault{};
    mmio_fault_ = false;
    stopping_ = false;
    debug_.forget();
    // A system reset: the board's registers and interrupt state as at power-up.
    board_->clock.set(clock_.now());
    board_->system_reset();
    reset_cpu();
}

uint32_t Emulator::instructions_before(uint32_t pc) const {
    const auto& flash = image_.flash();
    uint32_t n = 0;
    for (uint32_t a = block_addr_; a < pc && a + 1 < flash.size(); ++n) {
        a += thumb::is_wide(thumb::halfword(flash, a)) ? 4 : 2;
    }
    return n;
}

bool Emulator::debug_halt(uint32_t addr) {
    if (debug_.hit()) {  // the instruction that hit a watchpoint ended the block before this one
        reason_ = StopReason::Halted;
        stopping_ = true;
        uc_emu_stop(uc_);
        return true;
    }
    if (!debug_.port()->before(addr)) return false;
    reason_ = StopReason::Halted;
    stopping_ = true;
    resume_ = addr;
    uc_emu_stop(uc_);
    return true;
}

void Emulator::halt_here(uint32_t pc) {
    // The block's count went in at its start; only the instructions before pc ran.
    const uint32_t index = instructions_before(pc);
    clock_.rewind(clock_.before_instruction(index, pc), index);
    reason_ = StopReason::Halted;
    stopping_ = true;
    resume_ = pc;
    uc_emu_stop(uc_);
}

void Emulator::settle_halt() {
    if (!debug_.hit()) return;
    const DebugHooks::Before before = debug_.undo(uc_);
    clock_.rewind(before.cycle, instructions_before(before.pc));
    resume_ = before.pc;
}

void Emulator::Hooks::code(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    if (e.stopping_) return;
    const auto pc = static_cast<uint32_t>(address);
    if (e.debug_.hit()) {  // the instruction that hit a watchpoint has run: stop before the next one
        e.reason_ = StopReason::Halted;
        e.stopping_ = true;
        uc_emu_stop(e.uc_);
        return;
    }
    e.debug_.instruction_starts();
    if (pc == e.block_addr_) return;  // asked at the block's start
    if (e.debug_.port()->before(pc)) e.halt_here(pc);
}

void Emulator::Hooks::data(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t /*value*/,
                           void* user) {
    auto& e = *static_cast<Emulator*>(user);
    if (e.stopping_) return;
    const auto addr = static_cast<uint32_t>(address);
    const bool write = type == UC_MEM_WRITE;
    // The bytes each RAM write of this instruction replaces (a multi-word
    // store makes several writes): a halt on any of them undoes them all.
    if (write && in_ram(addr, static_cast<size_t>(size)) && size <= 8) {
        e.debug_.record_write(uc, addr, static_cast<unsigned>(size));
    }
    if (e.debug_.hit()) return;
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    if (!e.debug_.port()->access(pc, addr, static_cast<unsigned>(size), write)) return;
    // The registers are still as before the instruction: keep them; a
    // peripheral write is not passed on.
    e.debug_.watchpoint(uc, pc, e.clock_.instruction_cycle(e.instructions_before(pc)),
                        write && peripheral(addr) != nullptr);
}

void Emulator::set_pc(uint32_t pc) { resume_ = pc & ~1u; }

bool Emulator::read_register(int uc_reg, uint64_t& value) const {
    if (uc_reg == UC_ARM_REG_PC) {
        value = resume_;
        return true;
    }
    if (uc_reg >= UC_ARM_REG_D0 && uc_reg <= UC_ARM_REG_D31) {
        uint64_t v = 0;
        if (uc_reg_read(uc_, uc_reg, &v) != UC_ERR_OK) return false;
        value = v;
        return true;
    }
    uint32_t v = 0;
    if (uc_reg_read(uc_, uc_reg, &v) != UC_ERR_OK) return false;
    value = v;
    return true;
}

bool Emulator::write_register(int uc_reg, uint64_t value) {
    if (uc_reg == UC_ARM_REG_PC) {
        set_pc(static_cast<uint32_t>(value));
        return true;
    }
    if (uc_reg >= UC_ARM_REG_D0 && uc_reg <= UC_ARM_REG_D31) {
        return uc_reg_write(uc_, uc_reg, &value) == UC_ERR_OK;
    }
    auto v = static_cast<uint32_t>(value);
    return uc_reg_write(uc_, uc_reg, &v) == UC_ERR_OK;
}

bool Emulator::peek(uint32_t addr, uint8_t* out, size_t n) const {
    if (n == 0) return true;
    if (peripheral(addr) == nullptr) return uc_mem_read(uc_, addr, out, n) == UC_ERR_OK;
    // Registers answer at the current cycle (the cycle counter above all).
    board_->clock.set(clock_.now());
    // Peripheral registers: one access of the asked width when it is one the
    // registers have, byte by byte otherwise.
    if ((n == 2 || n == 4) && addr % n == 0) {
        uint32_t v = 0;
        if (board_->read(addr, static_cast<unsigned>(n), v)) {
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
            return true;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        const auto a = static_cast<uint32_t>(addr + i);
        if (peripheral(a) == nullptr || !board_->read(a, 1, v)) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

bool Emulator::poke(uint32_t addr, const uint8_t* in, size_t n) {
    if (n == 0) return true;
    if (addr < kFlashBase + kFlashSize) return false;  // flash is programmed from the image
    if (peripheral(addr) == nullptr) {
        // Only RAM: the ROM's service table is the platform's.
        return in_ram(addr, n) && uc_mem_write(uc_, addr, in, n) == UC_ERR_OK;
    }
    board_->clock.set(clock_.now());
    if ((n == 2 || n == 4) && addr % n == 0) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
        return board_->write(addr, static_cast<unsigned>(n), v);
    }
    for (size_t i = 0; i < n; ++i) {
        const auto a = static_cast<uint32_t>(addr + i);
        if (peripheral(a) == nullptr || !board_->write(a, 1, in[i])) return false;
    }
    return true;
}

}  // namespace sim::core
