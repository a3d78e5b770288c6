// Following the calls of a function: the watches hear of each entry (the
// block at its first instruction) and return (the block at the address its
// caller left in LR at the entry).
#include "sim/core/emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <string>

#include "sim/core/core_internal.h"

namespace sim::core {

bool Emulator::follow_calls(const std::string& function, CallWatch& watch) {
    const auto s = image_.symbol(function);
    if (!s) return false;
    follow_calls(s->address(), watch);
    return true;
}

void Emulator::follow_calls(uint32_t entry, CallWatch& watch) {
    calls_.push_back(FollowedCall{entry & ~1u, &watch, kNoCall});
    cache_.follow(entry & ~1u);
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
        c.watch->entered(clock_.block_start());
    }
}

void Emulator::calls_returned(uint32_t addr) {
    for (FollowedCall& c : calls_) {
        if (c.ret != addr) continue;
        c.ret = kNoCall;
        --open_calls_;
        c.watch->returned(clock_.block_start());
    }
}

bool Emulator::call_returns_to(uint32_t addr) const {
    if (open_calls_ == 0) return false;
    return std::any_of(calls_.begin(), calls_.end(), [&](const FollowedCall& c) { return c.ret == addr; });
}

}  // namespace sim::core
