// Call following (a part of Emulator; not for use outside sim/core/): the
// functions followed and their open calls. A call is entered at the block
// at the function's first instruction and returns at the next block at the
// address its caller left in LR then; the watches hear of both (observer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/core/observer.h"

namespace sim::core {

class CallFollower {
public:
    // Follows the function whose first instruction is at `entry`. The watch
    // is not owned.
    void follow(uint32_t entry, CallWatch& watch);

    bool any_open() const { return open_ != 0; }
    // The block at `entry` starts at `cycle`, its caller to resume at `ret`:
    // a call of each watch on that function is open (replacing one open).
    void entered(uint32_t entry, uint32_t ret, uint64_t cycle);
    // A block at `addr` starts at `cycle`: the open calls whose caller
    // resumes there have returned. Inline: while a call is open every block
    // asks.
    void returned(uint32_t addr, uint64_t cycle) {
        for (Followed& c : calls_) {
            if (c.ret != addr) continue;
            c.ret = kNoCall;
            --open_;
            c.watch->returned(cycle);
        }
    }
    // Does a block at `addr` end an open call?
    bool returns_to(uint32_t addr) const;
    // A system reset at `cycle`: no open call ever returns.
    void abandon(uint64_t cycle);

private:
    static constexpr uint32_t kNoCall = UINT32_MAX;
    struct Followed {
        uint32_t entry;
        CallWatch* watch;
        uint32_t ret;  // the open call's return address, kNoCall without one
    };
    std::vector<Followed> calls_;
    size_t open_ = 0;  // of calls_, those with a return address
};

}  // namespace sim::core
