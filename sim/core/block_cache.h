// The block cache (a part of Emulator; not for use outside sim/core/): what
// the core knows of each block of the image's code as the engine translated
// it, decoded once on its first run: its cost under the time model and its
// instructions' first cycles, its loads and stores for the stamps, whether
// it may lower SP, whether the core runs it itself (fast_blocks.h), and a
// tag when it is a block the core acts on (main, Default_Handler, a followed
// function's entry, the vector table, an idle loop).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/elf.h"
#include "sim/core/fast_blocks.h"
#include "sim/core/memops.h"
#include "sim/core/timing.h"

namespace sim::core {

struct BlockInfo {
    uint32_t size = 0;
    uint16_t refill = 0;  // the final branch's refill when it is paid
    uint32_t cycles = 0;  // under the time model, without the refill
    uint32_t at = 0;      // its instructions' first cycles and steps, from BlockCache::firsts on
    uint32_t count = 0;   // its instructions
    Leave leave = Leave::Falls;
    uint8_t tag = 0;  // kTag* (core_internal.h)
    bool filled = false;
    bool moves_sp = false;  // may lower SP: check it before the next block
    uint32_t program = 0;   // 1 + its index among the programs when the core runs it, else 0
    uint16_t nloads = 0;    // its loads, BlockCache::memops() from `ops` on,
    uint16_t nstores = 0;   // then its stores
    uint32_t ops = 0;
};

class BlockCache {
public:
    // The image's code (its flash content) under `timing`; the core runs
    // simple blocks itself when `fast_blocks`.
    BlockCache(const Image& image, const TimingOptions& timing, bool fast_blocks);

    // The end of the image's flash content: the code the cache covers.
    uint32_t code_end() const { return code_end_; }
    bool covers(uint32_t addr) const { return addr < code_end_; }

    // The block of `size` bytes at `addr` (covered): decoded on its first
    // run, and again when the engine's block there has another size or the
    // tags have changed.
    const BlockInfo& block(uint32_t addr, uint32_t size) {
        BlockInfo& b = blocks_[addr >> 1];
        if (!b.filled || b.size != size) b = make(addr, size, b);
        return b;
    }
    // The block at `addr` as last decoded.
    const BlockInfo& cached(uint32_t addr) const { return blocks_[addr >> 1]; }
    // Its instructions' first cycles from its start, the program the core
    // runs for it; and every block's loads and stores, each block's from its
    // BlockInfo::ops on (decoding a block may move them: keep the index).
    const uint16_t* firsts(const BlockInfo& b) const { return at_.data() + b.at; }
    const MemOp* memops() const { return memops_.data(); }
    const Step* steps(const BlockInfo& b) const { return steps_.data() + b.at; }
    const fast::Program& program(const BlockInfo& b) const { return programs_[b.program - 1]; }

    // The block at `entry` is a followed function's entry from now on (every
    // block is tagged again on its next run).
    void follow(uint32_t entry);

private:
    BlockInfo make(uint32_t addr, uint32_t size, const BlockInfo& old);

    const std::vector<uint8_t>& flash_;
    const TimingOptions timing_;
    const bool fast_blocks_;
    uint32_t code_end_ = 0;
    uint32_t default_handler_ = UINT32_MAX, main_ = UINT32_MAX;
    std::vector<uint32_t> followed_;       // entries of the followed functions
    std::vector<BlockInfo> blocks_;        // by (address - flash base) / 2
    std::vector<MemOp> memops_;            // the blocks' loads and stores, back to back
    std::vector<fast::Program> programs_;  // the blocks the core runs itself
    std::vector<uint16_t> at_;             // the blocks' instructions' first cycles, back to back
    std::vector<Step> steps_;              // and their steps (timing.h), alongside
};

}  // namespace sim::core
