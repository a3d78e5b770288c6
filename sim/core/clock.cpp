// The core's time beyond the blocks' own costs: exception entry and return,
// and the divides, whose cost depends on their operands, timed by a code
// hook of their own.
#include "sim/core/clock.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "sim/core/core_internal.h"
#include "sim/core/thumb.h"

namespace sim::core {

using namespace detail;

void Clock::exception_entry(bool tail_chained) {
    if (tail_chained) {
        cycles_ -= return_cycles(timing_);
        cycles_ += tail_chain_cycles(timing_);
    } else {
        cycles_ -= refill_paid_;
        cycles_ += entry_cycles(timing_);
    }
    refill_paid_ = 0;
    tail_ = Step{};  // the handler starts after a fetch of its vector, as after a branch
}

void Clock::exception_return() {
    cycles_ += extra_;
    extra_ = 0;
    pending_refill_ = 0;
    cycles_ += return_cycles(timing_);
    tail_ = Step{};
}

namespace {

bool is_divide(uint16_t hw1, uint16_t hw2) { return (hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0x00F0) == 0x00F0; }

}  // namespace

// A hook on every halfword of the image that could start a divide (the
// engine applies a hook only to code it translates after it).
void Clock::hook_divides(uc_struct* uc, std::span<const uint8_t> code, uint32_t code_end) {
    code_ = code.first(std::min<size_t>(code.size(), code_end));
    for (uint32_t a = 0; a + 3 < code_end && a + 3 < code.size(); a += 2) {
        if (!is_divide(thumb::halfword(code, a), thumb::halfword(code, a + 2))) continue;
        uc_hook h = 0;
        check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Clock::divide), this, a, a),
              "divide hook");
    }
}

// SDIV/UDIV Rd, Rn, Rm: the block counted 2 cycles for it.
void Clock::divide(uc_struct* uc, uint64_t address, uint32_t /*size*/, void* user) {
    auto& clock = *static_cast<Clock*>(user);
    const auto a = static_cast<uint32_t>(address);
    const uint16_t hw1 = thumb::halfword(clock.code_, a), hw2 = thumb::halfword(clock.code_, a + 2);
    if (!is_divide(hw1, hw2)) return;
    uint32_t n = 0, m = 0;
    uc_reg_read(uc, thumb::reg_id(hw1 & 0xF), &n);
    uc_reg_read(uc, thumb::reg_id(hw2 & 0xF), &m);
    if ((hw1 & 0x0020) == 0) {  // SDIV: the magnitudes
        n = static_cast<int32_t>(n) < 0 ? 0u - n : n;
        m = static_cast<int32_t>(m) < 0 ? 0u - m : m;
    }
    clock.divide_wait_ = divide_cycles(n, m) - 2;
    clock.divide_addr_ = a;
    clock.wait(clock.divide_wait_);
}

}  // namespace sim::core
