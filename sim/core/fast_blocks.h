// Blocks the core executes itself. The link's bit steps are long runs of
// 16-bit port read-modify-writes, a busy wait reads the cycle counter every
// pass, and the engine's MMIO path costs far more than the instructions do.
// A translated block made only of a few simple Thumb-2 instructions (port,
// RAM and cycle-counter loads and port stores through an immediate offset,
// bit-field moves, immediate logic, compares, a branch at the end)
// is therefore decoded once into a Program, and the emulator runs it here,
// instruction by instruction, handing every access to the board at its own
// cycle, then lets the engine resume after it. The outcome (registers,
// flags, memory, every access and its cycle) is the engine's own; anything
// outside the subset leaves the block to the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/core/memops.h"  // condition_holds

namespace sim::core::fast {

enum class Kind : uint8_t {
    LdrhImm,  // LDRH Rt, [Rn, #imm]
    StrhImm,  // STRH Rt, [Rn, #imm]
    LdrImm,   // LDR Rt, [Rn, #imm] (with writeback when `writeback`)
    Ubfx,     // Rd = Rn<lsb + width - 1 : lsb>
    Bfi,      // Rd<lsb + width - 1 : lsb> = Rn<width - 1 : 0>
    Bfc,      // Rd<lsb + width - 1 : lsb> = 0
    AndImm,   // Rd = Rn & imm (imm holds ~imm for BIC)
    OrrImm,   // Rd = Rn | imm
    CmpReg,   // flags of Rn - Rm
    SubsReg,  // Rd = Rn - Rm, with the flags
    Nop,
};

struct Op {
    Kind kind = Kind::Nop;
    uint8_t rd = 0, rn = 0, rm = 0;  // rd is Rt for loads and stores
    uint8_t lsb = 0, width = 0;
    bool writeback = false;
    uint16_t index = 0;  // instruction index within the block (its cycle offset)
    uint32_t imm = 0;    // logic immediate, or the address offset (two's complement)
};

// One memory access of the block, for checking every address before an
// iteration starts: the base register holds its value from the block's start
// up to this access.
struct Access {
    uint8_t rn;
    uint32_t offset;
    uint8_t bytes;
    bool port;  // a port register (LDRH/STRH), else a word of RAM or the cycle counter (LDR)
};

struct Program {
    std::vector<Op> ops;
    std::vector<Access> accesses;
    uint32_t count = 0;      // instructions, the branch included
    bool branch = false;     // ends in a branch (else falls through to `next`)
    uint8_t cond = 0xE;      // its condition
    uint32_t target = 0;     // taken
    uint32_t next = 0;       // not taken, or the fall-through
    uint16_t regs_read = 0;  // registers the block reads (bit n: Rn)
    uint16_t regs_written = 0;
    bool flags_written = false;
};

// Decodes the block at `addr` (its bytes) into a Program, or nothing when an
// instruction is outside the subset, writes SP or PC, sits in an IT block,
// forms an address from a register an earlier instruction of the block
// changed, or a branch is not the last instruction.
std::optional<Program> decode(uint32_t addr, std::span<const uint8_t> code);

// The core's state while a program runs: r0..r15 (SP and PC unused) and the
// APSR's N, Z, C, V in bits 31..28.
struct State {
    uint32_t r[16]{};
    uint32_t apsr = 0;
};

// Runs one pass of the program. Mem supplies
//   uint16_t port_read(uint32_t addr, uint16_t index)
//   void port_write(uint32_t addr, uint16_t value, uint16_t index)
//   uint32_t word_read(uint32_t addr, uint16_t index)   (RAM or the cycle counter)
// (the caller has checked every address). Returns the address the block
// continues at.
template <class Mem>
uint32_t run(const Program& p, State& s, Mem& mem) {
    uint32_t* r = s.r;
    for (const Op& op : p.ops) {
        switch (op.kind) {
            case Kind::LdrhImm: r[op.rd] = mem.port_read(r[op.rn] + op.imm, op.index); break;
            case Kind::StrhImm:
                mem.port_write(r[op.rn] + op.imm, static_cast<uint16_t>(r[op.rd]), op.index);
                break;
            case Kind::LdrImm: {
                const uint32_t a = r[op.rn] + op.imm;
                if (op.writeback) r[op.rn] = a;
                r[op.rd] = mem.word_read(a, op.index);
                break;
            }
            case Kind::Ubfx:
                r[op.rd] = (r[op.rn] >> op.lsb) & (op.width == 32 ? ~0u : (1u << op.width) - 1u);
                break;
            case Kind::Bfi: {
                const uint32_t field = op.width == 32 ? ~0u : (1u << op.width) - 1u;
                const uint32_t mask = field << op.lsb;
                r[op.rd] = (r[op.rd] & ~mask) | ((r[op.rn] & field) << op.lsb);
                break;
            }
            case Kind::Bfc: {
                const uint32_t field = op.width == 32 ? ~0u : (1u << op.width) - 1u;
                r[op.rd] &= ~(field << op.lsb);
                break;
            }
            case Kind::AndImm: r[op.rd] = r[op.rn] & op.imm; break;
            case Kind::OrrImm: r[op.rd] = r[op.rn] | op.imm; break;
            case Kind::CmpReg:
            case Kind::SubsReg: {
                const uint32_t a = r[op.rn], b = r[op.rm], d = a - b;
                const uint32_t n = d & 0x80000000u;
                const uint32_t z = d == 0 ? 0x40000000u : 0;
                const uint32_t c = a >= b ? 0x20000000u : 0;
                const uint32_t v = (((a ^ b) & (a ^ d)) >> 31) << 28;
                s.apsr = (s.apsr & 0x0FFFFFFFu) | n | z | c | v;
                if (op.kind == Kind::SubsReg) r[op.rd] = d;
                break;
            }
            case Kind::Nop: break;
        }
    }
    if (!p.branch) return p.next;
    return condition_holds(p.cond, s.apsr) ? p.target : p.next;
}

}  // namespace sim::core::fast
