// The core's time. Two models:
//   one   every instruction is one cycle (the count of executed instructions);
//   core  the processor's instruction timings: the cycles each class of
//         Thumb-2 instruction takes at zero wait states, with the pipelining
//         rules, the branch refill, exception entry and return, plus the wait
//         states of the flash and the peripheral bus.
//
// Costs under `core`, in cycles, each with its source: "summary" is the
// Cortex-M4 Technical Reference Manual's instruction set summary (3.3.1),
// "load/store" its load/store timings (3.3.2), "FPU" its FPU instruction
// set table; P is the pipeline refill after a taken branch, 1 for a branch
// to an immediate target, 2 for one to a register, 3 for a load to the PC.
//   data processing, moves, shifts, compares, bit fields, extends,
//   reverses, saturation, MUL/MLA/MLS and the long multiplies,
//   NOP, hints, MRS/MSR, CPS, barriers                     1        summary
//   IT                  1, 0 when folded onto a preceding 16-bit instruction  summary
//   LDR single (any size, any addressing, literal loads)   2        summary
//   STR single with an immediate offset (STR Rx,[Ry,#imm]) 1        load/store
//   STR single with a register offset or a base update     2        summary
//   a load or store single after a load single whose destination is not
//     one of its address registers (a store with an immediate offset
//     being 1 already)                                     -1       load/store
//   nothing pipelines after a store, nor after a load with a base update
//                                                                   load/store
//   a load with a base update followed by an instruction that writes no
//     register (CMP, TST, NOP, a store, a branch): the load 1, not 2
//                                                                   load/store
//   an address register (SP for PUSH/POP, the base of LDM/STM) written
//     by the preceding data-processing instruction (no forwarding path) +1
//                                                                   load/store
//   LDRD/STRD                                              1 + 2    summary
//   LDM/STM/PUSH/POP of N registers                        1 + N (+P with the PC)  summary
//   LDR to the PC                                          2 + P    load/store
//   B, BL                                                  1 + P    summary
//   B<c>, CBZ, CBNZ                         1 not taken, 1 + P taken  summary
//   BX, BLX, MOV/ADD to the PC                             1 + P    summary
//   TBB, TBH                                               2 + 1 + P  load/store
//   a taken branch whose target is a 32-bit instruction not aligned to a
//     word: its second halfword is in the next word      P + 1
//     (measured on silicon: the refill fetches two words)
//   SDIV, UDIV           2 to 12 by the operands (early termination)  summary
//   FPU: VLDR/VSTR 2, VLDM/VSTM/VPUSH/VPOP 1 + N, VDIV/VSQRT 14,
//        multiply-accumulate 3, the rest 1                           FPU
//   exception entry 12 and return 10, each in place of the refill of the
//   branch it follows; tail-chained entry 6 (return and entry together)
//                                                  exception handling (5.5)
//   a ROM service counts as its `bx lr`: 1 + P
// The rules between neighbours (pipelining, the base-update load, the
// address stall, IT folding, a word of code fetched once) follow the
// previous instruction whatever ended its block: a breakpoint, a step, a
// stop at a cycle or an interrupt boundary never changes the time. After a
// branch, an exception entry or return, or a ROM service, none applies.
// Flash wait N: the images turn the flash read buffers off, so every 32-bit
// word of code fetched from flash waits N cycles; an instruction pays them
// for each word it starts that its predecessor did not (the exception
// entry pays one for its vector). Bus wait N: every access to a peripheral
// on the system bus (the port blocks, watchdog, clock system, flash
// controller; not the core's own private peripherals) waits N cycles, a
// store's included (the write buffer is taken to be busy for them).
//
// Not modelled: an instruction of an IT block that fails its condition
// takes its full cost, not one cycle; the fetch effects of runs of 32-bit
// instructions not aligned to words (beyond a branch's target); a store's
// bus wait hidden by the write buffer when no load or store follows it;
// late arrival of a second interrupt (the board has one source, the
// button, so it never happens); a flash accelerator or prefetch buffer (the
// images run with the read buffers off); LDR Rx,[PC,#imm] contending with
// the fetch unit.
//
// Each access is stamped with the first cycle of its instruction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim::core {

enum class Timing : uint8_t { One, Core };
const char* to_string(Timing t);

// Classes of instruction whose cost a test can change (TimingOptions::skew).
enum class CostClass : uint8_t {
    None,
    Alu,     // data processing, moves, shifts, compares, bit fields, multiplies
    Load,    // LDR family, single
    Store,   // STR family, single
    Multi,   // LDM/STM/PUSH/POP, LDRD/STRD, VLDM/VSTM
    Branch,  // every instruction that may leave a block
};
const char* to_string(CostClass c);
// "alu", "load", "store", "multi" or "branch"; throws std::invalid_argument.
CostClass cost_class(const std::string& name);

struct TimingOptions {
    Timing model = Timing::Core;  // the default everywhere
    uint32_t flash_wait = 0;
    uint32_t bus_wait = 0;
    // For tests only: every instruction of one class costs `cycles` more
    // under `core` (at least 0 in all), so that a trace can be made by a core
    // that does not keep the processor's table.
    struct Skew {
        CostClass cls = CostClass::None;
        int cycles = 0;
    } skew;
};

// "CLASS:N" (N signed, "store:+1", "alu:-1") as a skew; throws std::invalid_argument.
TimingOptions::Skew parse_skew(const std::string& text);

// How the last instruction of a block leaves it.
enum class Leave : uint8_t {
    Falls,    // no branch: the next block follows
    Always,   // an unconditional branch: the refill is always paid
    IfTaken,  // a conditional branch: the refill when it is taken
};

// What the rules between neighbours need of one instruction: what it
// leaves to the next one (its kind, the registers it writes, whether it is
// 16 bits, the last word of code it was fetched from) and what it takes from
// the previous one (its address registers, whether it writes any register,
// the first word of code it needs).
struct Step {
    enum Kind : uint8_t {
        None,        // after a branch, an exception entry or return, a ROM service: no rule applies
        Alu,         // data processing: its result reaches an address a cycle late
        Load,        // a load single: the next load or store pipelines behind it
        LoadUpdate,  // a load single with a base update: nothing pipelines behind it
        It,
        Other,
    };
    Kind kind = None;
    bool narrow = false;
    bool single = false;     // a load or store single
    bool store_imm = false;  // a store single with an immediate offset (1 cycle)
    uint16_t addr_regs = 0;  // the registers forming its address
    uint16_t out = 0;        // the registers it writes (a load's destination and written-back base)
    uint16_t writes = 0;     // every register it may write (for the base-update rule)
    uint32_t first_word = UINT32_MAX - 1, last_word = UINT32_MAX;  // words of code, address / 4
};

// What the rules between `prev` and `next` change: `next` starts `earlier`
// cycles before `prev`'s own end (a base-update load cut to one cycle), and
// takes `longer` cycles more than its own cost (negative: fewer).
struct Neighbours {
    int earlier = 0;
    int longer = 0;
};
Neighbours neighbour_cycles(const Step& prev, const Step& next, const TimingOptions& t);

struct BlockCost {
    std::vector<Step> steps;   // each instruction's, for the rules across the block's start
    std::vector<uint16_t> at;  // first cycle of each instruction, from the block's start
    uint32_t cycles = 0;       // the block without the final branch's refill
    uint16_t refill = 0;       // the final branch's refill when it is paid
    Leave leave = Leave::Falls;
    std::vector<uint16_t> divides;  // indices of SDIV/UDIV: their cost is known when they run
};

// The costs of the block of Thumb-2 code `code` (little-endian halfwords).
// The costs of the block of Thumb-2 code `code` (little-endian halfwords) at
// address `base`, its first instruction's as after a branch (the clock
// applies the rules between it and the instruction before it as it runs).
BlockCost block_cost(std::span<const uint8_t> code, const TimingOptions& t, uint32_t base = 0);

// A divide of `dividend` by `divisor` under `core` (magnitudes for SDIV): 2
// cycles, plus one for each 3 bits of quotient (the divider stops early), at
// most 12; by zero, 2.
uint32_t divide_cycles(uint32_t dividend, uint32_t divisor);

// Exception entry, return and tail-chained entry, and a ROM service.
uint32_t entry_cycles(const TimingOptions& t);
uint32_t return_cycles(const TimingOptions& t);
uint32_t tail_chain_cycles(const TimingOptions& t);
uint32_t service_cycles(const TimingOptions& t);

}  // namespace sim::core
