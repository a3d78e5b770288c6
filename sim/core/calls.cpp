// Following the calls of a function: the watches hear of each entry (the
// block at its first instruction) and return (the block at the address its
// caller left in LR at the entry).
#include "sim/core/calls.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <string>

#include "sim/core/core_internal.h"
#include "sim/core/emulator.h"

namespace sim::core {

void CallFollower::follow(uint32_t entry, CallWatch& watch) {
    calls_.push_back(Followed{entry, &watch, kNoCall});
}

void CallFollower::entered(uint32_t entry, uint32_t ret, uint64_t cycle) {
    for (Followed& c : calls_) {
        if (c.entry != entry) continue;
        if (c.ret == kNoCall) ++open_;
        c.ret = ret;
        c.watch->entered(cycle);
    }
}

bool CallFollower::returns_to(uint32_t addr) const {
    if (open_ == 0) return false;
    return std::any_of(calls_.begin(), calls_.end(), [&](const Followed& c) { return c.ret == addr; });
}

void CallFollower::abandon(uint64_t cycle) {
    for (Followed& c : calls_) {
        if (c.ret == kNoCall) continue;
        c.ret = kNoCall;
        c.watch->abandoned(cycle);
    }
    open_ = 0;
}

// --- the Emulator's side -------------------------------------------------------

bool Emulator::follow_calls(const std::string& function, CallWatch& watch) {
    const auto s = image_.symbol(function);
    if (!s) return false;
    follow_calls(s->address(), watch);
    return true;
}

void Emulator::follow_calls(uint32_t entry, CallWatch& watch) {
    calls_.follow(entry & ~1u, watch);
    cache_.follow(entry & ~1u);
}

uint32_t Emulator::return_address() const {
    uint32_t lr = 0;
    uc_reg_read(uc_, UC_ARM_REG_LR, &lr);
    return lr & ~1u;
}

}  // namespace sim::core
