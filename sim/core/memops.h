// The loads and stores of a translated block, decoded once from its Thumb-2
// code, so that an access the board sees can be placed on its own
// instruction. Inside a Unicorn MMIO callback the general registers and the
// flags are those of the accessing instruction (the engine writes them back
// before every memory operation), while the PC register still holds the
// block's start. So the callback walks the block's loads and stores from the
// last one matched, and takes the first of the access's direction whose
// effective address, computed from the registers now, covers the address
// accessed (and whose condition holds, inside an IT block).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sim::core {

struct MemOp {
    uint16_t index = 0;  // instruction index within the block
    uint16_t at = 0;     // its first cycle from the block's start (set by the emulator's time model)
    bool load = false;
    uint8_t rn = 0;       // base register
    uint8_t rm = 0xFF;    // offset register, 0xFF for none
    uint8_t shift = 0;    // of rm
    uint8_t cond = 0xE;   // 0xE: always
    uint8_t span = 0;     // bytes covered from the effective address
    int32_t offset = 0;   // added to the base (0 for post-indexed forms)
    bool last = false;    // no later one of the same direction in the block
    bool stable = false;  // rn and rm are written by no instruction from this one to the block's end
    bool operator==(const MemOp&) const = default;
};

// Decodes the block of `bytes` bytes starting at `code` (little-endian
// halfwords) and appends its loads and stores that may reach a peripheral:
// stack-relative and literal accesses are left out (they never reach one).
// Marks the last load and the last store, and those whose address
// registers keep their values to the block's end (so a register read once
// serves every later access through it). Returns the block's instruction
// count.
uint32_t decode_memops(std::span<const uint8_t> code, std::vector<MemOp>& out);

// One instruction (first halfword hw1, second hw2 when wide): the registers
// it may write (every register for a form not known here), and whether it is
// a load or store (then `op` holds its direction, base, offset register and
// span, with SP- and PC-relative forms too).
uint16_t registers_written(uint16_t hw1, uint16_t hw2, bool wide);
bool decode_access(uint16_t hw1, uint16_t hw2, bool wide, MemOp& op);

// Does condition `cond` (0..14) hold for the APSR flags?
bool condition_holds(uint8_t cond, uint32_t apsr);

}  // namespace sim::core
