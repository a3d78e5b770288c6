// Stamping (a part of Emulator; not for use outside sim/core/): the cycle of
// the instruction that made an access the board sees, found among the
// running block's loads and stores (decoded once, memops.h) from the
// registers the engine holds for the accessing instruction. The common case
// is inline here, the search through the block in stamps.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "sim/core/block_cache.h"
#include "sim/core/clock.h"
#include "sim/core/memops.h"

struct uc_struct;  // Unicorn's engine

namespace sim::core {

class Stamps {
public:
    // Not `exact`: every access of a block gets the count at the block's end
    // (for measuring what exactness costs).
    explicit Stamps(bool exact, const BlockCache& cache) : exact_(exact), cache_(cache) {}
    // The engine whose registers the search reads (once it is open).
    void bind(uc_struct* uc) { uc_ = uc; }

    // Accesses whose instruction could not be placed in the running block
    // and were stamped with the block's last cycle instead.
    uint64_t inexact() const { return inexact_; }

    // The engine runs a block whose loads, then stores, are the cache's from
    // `ops` on.
    void begin(uint32_t ops, uint16_t nloads, uint16_t nstores) {
        loads_ = ops;
        stores_ = ops + nloads;
        nloads_ = nloads;
        nstores_ = nstores;
        load_cursor_ = 0;
        store_cursor_ = 0;
        cached_regs_ = 0;
    }
    // A ROM stub runs: it makes no access of its own.
    void none() {
        nloads_ = 0;
        nstores_ = 0;
    }

    // The cycle of the instruction making an access of `size` bytes at
    // `addr`. Most accesses come from the block's next load or store of their
    // direction, through a base register read before: that case needs
    // neither a call nor a register read.
    uint64_t stamp(const Clock& clock, const BlockCache& cache, uint32_t addr, unsigned size, bool load) {
        if (!exact_) return clock.now();
        const uint32_t cursor = load ? load_cursor_ : store_cursor_;
        if (cursor < (load ? nloads_ : nstores_)) {
            const MemOp& op = cache.memops()[(load ? loads_ : stores_) + cursor];
            if (op.stable && op.rm == 0xFF && op.cond == 0xE && ((cached_regs_ >> op.rn) & 1u) != 0 &&
                addr == reg_cache_[op.rn] + static_cast<uint32_t>(op.offset) && size == op.span) {
                (load ? load_cursor_ : store_cursor_) = cursor + 1;
                return clock.instruction_cycle(op.index);
            }
        }
        return search(clock, addr, size, load);
    }

private:
    // The cycle of the running block's load or store that made the access,
    // found from the registers the engine holds for it (its last cycle when
    // none did).
    uint64_t search(const Clock& clock, uint32_t addr, unsigned size, bool load);

    uint32_t loads_ = 0, stores_ = 0;  // the running block's loads, then its stores, in the cache
    uint32_t nloads_ = 0, nstores_ = 0;
    uint32_t load_cursor_ = 0, store_cursor_ = 0;  // the next of each an access can come from
    std::array<uint32_t, 16> reg_cache_{};         // registers read in this block that keep their values
    uint16_t cached_regs_ = 0;
    uint64_t inexact_ = 0;
    const bool exact_;
    // What the search reads. The common case is handed the cache by the
    // Emulator instead, which saves it a load of this reference per access.
    const BlockCache& cache_;
    uc_struct* uc_ = nullptr;
};

}  // namespace sim::core
