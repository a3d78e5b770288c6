// The block cache: each translated block decoded once (its cost, its loads
// and stores for the stamps, whether it may lower SP, whether the core runs
// it itself), and tagged when it is a block the core acts on.
#include "sim/core/block_cache.h"

#include <algorithm>
#include <span>
#include <vector>

#include "sim/core/core_internal.h"
#include "sim/core/thumb.h"

namespace sim::core {

using namespace detail;

namespace {

// Does this Thumb instruction (first halfword hw, second hw2) possibly lower SP?
bool lowers_sp(uint16_t hw, uint16_t hw2, bool wide) {
    if (!wide) {
        if ((hw & 0xFE00) == 0xB400) return true;                                        // PUSH
        if ((hw & 0xFF80) == 0xB080) return true;                                        // SUB SP, #imm
        if ((hw & 0xFF00) == 0x4600 && (((hw >> 4) & 8) | (hw & 7)) == 13) return true;  // MOV SP, Rm
        if ((hw & 0xFF00) == 0x4400 && (((hw >> 4) & 8) | (hw & 7)) == 13) return true;  // ADD SP, Rm
        return false;
    }
    if (hw == 0xE92D) return true;                                                    // STMDB SP!
    if (hw == 0xF84D && (hw2 & 0x0F00) == 0x0D00) return true;                        // STR Rt, [SP, #-imm]!
    if ((hw & 0xFBEF) == 0xF1AD && ((hw2 >> 8) & 0xF) == 13) return true;             // SUB.W SP, SP, #imm
    if ((hw & 0xFBFF) == 0xF2AD && ((hw2 >> 8) & 0xF) == 13) return true;             // SUBW SP, SP, #imm
    if ((hw & 0xFFEF) == 0xEBAD && ((hw2 >> 8) & 0xF) == 13) return true;             // SUB.W SP, SP, Rm
    if ((hw & 0xFFBF) == 0xED2D) return true;                                         // VPUSH
    if ((hw & 0xFFF0) == 0xE920 || (hw & 0xFFF0) == 0xE8A0) return (hw & 0xF) == 13;  // STM to SP
    return false;
}

}  // namespace

BlockCache::BlockCache(const Image& image, const TimingOptions& timing, bool fast_blocks)
    : flash_(image.flash()), timing_(timing), fast_blocks_(fast_blocks) {
    code_end_ = kFlashBase;
    for (const Chunk& c : image.chunks()) {
        if (c.addr < kFlashBase + kFlashSize) {
            code_end_ = std::max<uint32_t>(code_end_, c.addr + static_cast<uint32_t>(c.bytes.size()));
        }
    }
    blocks_.resize((code_end_ - kFlashBase + 1) / 2 + 1);
    // The symbols whose blocks the core acts on.
    auto addr_of = [&](const char* name) {
        auto s = image.symbol(name);
        return s ? s->address() : UINT32_MAX;
    };
    default_handler_ = addr_of("Default_Handler");
    main_ = addr_of("main");
}

void BlockCache::follow(uint32_t entry) {
    followed_.push_back(entry);
    for (BlockInfo& b : blocks_) b.filled = false;  // retag on next use
}

// Decodes the block once: its cost, its instructions' first cycles and its
// loads and stores (kept in memops_, loads first, then stores, each in
// program order; reused when a block of the same size is retagged).
BlockInfo BlockCache::make(uint32_t addr, uint32_t size, const BlockInfo& old) {
    BlockInfo b;
    b.size = size;
    b.filled = true;
    const auto& flash = flash_;
    const size_t end = std::min<size_t>(size_t{addr} + size, flash.size());
    const std::span<const uint8_t> code(flash.data() + std::min<size_t>(addr, end), flash.data() + end);
    std::vector<MemOp> ops;
    decode_memops(code, ops);
    const auto stores =
        std::stable_partition(ops.begin(), ops.end(), [](const MemOp& op) { return op.load; });
    if (old.filled && old.size == size) {
        b.ops = old.ops;
    } else {
        b.ops = static_cast<uint32_t>(memops_.size());
        memops_.insert(memops_.end(), ops.begin(), ops.end());
    }
    b.nloads = static_cast<uint16_t>(stores - ops.begin());
    b.nstores = static_cast<uint16_t>(ops.end() - stores);
    const BlockCost cost = block_cost(code, timing_, addr);
    b.cycles = std::max<uint32_t>(cost.cycles, 1);
    b.refill = cost.refill;
    b.leave = cost.leave;
    b.count = static_cast<uint32_t>(cost.at.size());
    if (old.filled && old.size == size) {
        b.at = old.at;
    } else {
        b.at = static_cast<uint32_t>(at_.size());
        at_.insert(at_.end(), cost.at.begin(), cost.at.end());
        steps_.insert(steps_.end(), cost.steps.begin(), cost.steps.end());
        if (cost.at.empty()) {
            at_.push_back(0);
            steps_.push_back(Step{});
        }
    }
    for (size_t i = b.nloads + b.nstores; i-- > 0;) {
        MemOp& op = memops_[b.ops + i];
        op.at = at_[b.at + op.index];
    }
    const bool followed = std::find(followed_.begin(), followed_.end(), addr) != followed_.end();
    if (addr < kFlashBase + kVectorTableBytes) {
        b.tag = kTagVectors;
    } else if (followed) {
        b.tag = kTagCall;
    } else if (addr == default_handler_) {
        b.tag = kTagDefault;
    } else if (addr == main_) {
        b.tag = kTagMain;
    }
    auto hw = [&](uint32_t a) { return thumb::halfword(flash, a); };
    for (uint32_t a = addr; a < addr + size && a + 1 < flash.size();) {
        const uint16_t h = hw(a);
        const bool wide = thumb::is_wide(h);
        if (lowers_sp(h, wide ? hw(a + 2) : 0, wide)) b.moves_sp = true;
        a += wide ? 4 : 2;
    }
    if (b.tag != kTagNone) return b;
    if (fast_blocks_ && !b.moves_sp) {
        if (old.filled && old.size == size && old.program != 0) {
            b.program = old.program;
        } else if (auto decoded = fast::decode(addr, code); decoded && !decoded->accesses.empty()) {
            // (without an access the engine runs a block faster than the core)
            programs_.push_back(std::move(*decoded));
            b.program = static_cast<uint32_t>(programs_.size());
        }
    }
    // `b .`: a loop that does nothing until an event arrives.
    if (size == 2 && hw(addr) == 0xE7FE) b.tag = kTagSelfLoop;
    // A busy wait on the cycle counter (see skip_spin).
    if (size == 8) {
        const uint16_t ldr = hw(addr), sub = hw(addr + 2), cmp = hw(addr + 4), bcc = hw(addr + 6);
        const int rt = ldr & 7, rd = sub & 7, rn = (sub >> 3) & 7;
        const bool shape = (ldr & 0xF800) == 0x6800 && (sub & 0xFE00) == 0x1A00 && (cmp & 0xFFC0) == 0x4280 &&
                           (bcc & 0xFF00) == 0xD300;
        const auto target =
            static_cast<uint32_t>(static_cast<int64_t>(addr) + 6 + 4 + 2 * static_cast<int8_t>(bcc & 0xFF));
        if (shape && rn == rt && (cmp & 7) == rd && target == addr) b.tag = kTagSpin;
    }
    return b;
}

}  // namespace sim::core
