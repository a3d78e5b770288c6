// The core's time beyond the blocks' own costs: the divides, whose cost
// depends on their operands, timed by a code hook of their own.
#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include "sim/core/core_internal.h"
#include "sim/core/thumb.h"

namespace sim::core {

using namespace detail;

// A code hook on every halfword of the image that could start a divide
// (the engine applies a hook only to code it translates after it).
void Emulator::hook_divides() {
    const auto& flash = image_.flash();
    for (uint32_t a = 0; a + 3 < code_end_ && a + 3 < flash.size(); a += 2) {
        const uint16_t hw1 = thumb::halfword(flash, a), hw2 = thumb::halfword(flash, a + 2);
        if ((hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0x00F0) == 0x00F0) add_divide_hook(a);
    }
}

void Emulator::add_divide_hook(uint32_t addr) {
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::divide), this, addr, addr),
          "divide hook");
    hooks_.push_back(h);
    divide_hooks_.push_back(addr);
}

// SDIV/UDIV Rd, Rn, Rm: the block counted 2 cycles for it.
void Emulator::Hooks::divide(uc_engine* uc, uint64_t address, uint32_t /*size*/, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    const auto a = static_cast<uint32_t>(address);
    const uint16_t hw1 = thumb::halfword(e.image_.flash(), a), hw2 = thumb::halfword(e.image_.flash(), a + 2);
    if ((hw1 & 0xFFD0) != 0xFB90 || (hw2 & 0x00F0) != 0x00F0) return;
    uint32_t n = 0, m = 0;
    uc_reg_read(uc, thumb::reg_id(hw1 & 0xF), &n);
    uc_reg_read(uc, thumb::reg_id(hw2 & 0xF), &m);
    if ((hw1 & 0x0020) == 0) {  // SDIV: the magnitudes
        n = static_cast<int32_t>(n) < 0 ? 0u - n : n;
        m = static_cast<int32_t>(m) < 0 ? 0u - m : m;
    }
    e.extra_ += divide_cycles(n, m) - 2;
}

}  // namespace sim::core
