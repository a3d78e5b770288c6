// Decoding a translated block into a Program the core runs itself (see
// fast_blocks.h): the instruction subset, checked encoding by encoding.
#include "sim/core/fast_blocks.h"

#include "sim/core/thumb.h"

namespace sim::core::fast {

namespace {

using thumb::kPc;
using thumb::kSp;

// SP and PC are refused as ordinary operands; PC, for one, reads as an address ahead of the
// instruction and a write to it is a jump.
bool usable(uint8_t r) { return r != kSp && r != kPc; }

// Zero is handled apart because a shift by 32 is undefined; n must be below 32.
uint32_t ror(uint32_t v, unsigned n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

// The modified immediate of the 32-bit data-processing forms.
std::optional<uint32_t> expand_imm(uint32_t imm12) {
    const uint32_t imm8 = imm12 & 0xFF;
    // With the top two bits clear, the next two choose how the byte is repeated: 0x1AB gives
    // 0x00AB00AB, 0x2AB gives 0xAB00AB00, 0x3AB gives 0xABABABAB. Repeating a zero byte is
    // unpredictable in the architecture, hence no value.
    if ((imm12 >> 10) == 0) {
        switch ((imm12 >> 8) & 3) {
            case 0: return imm8;
            case 1:
                if (imm8 == 0) return std::nullopt;
                return (imm8 << 16) | imm8;
            case 2:
                if (imm8 == 0) return std::nullopt;
                return (imm8 << 24) | (imm8 << 8);
            default:
                if (imm8 == 0) return std::nullopt;
                return imm8 * 0x01010101u;
        }
    }
    // The byte's top bit is implied and the rotation is 8 to 31 here: 0x47F is 0xFF rotated right
    // by 8, 0xFF000000.
    return ror(0x80u | (imm12 & 0x7F), imm12 >> 7);
}

int32_t sign_extend(uint32_t v, unsigned bits) {
    // Flipping the sign bit and subtracting it extends it: for 0xFE in 8 bits, 0x7E - 0x80 is -2.
    const uint32_t m = 1u << (bits - 1);
    return static_cast<int32_t>((v ^ m) - m);
}

// Builds the Program one instruction at a time. narrow, wide and branch return false for anything
// outside the subset, and the register masks grow as instructions are accepted.
struct Decoder {
    Program p;
    uint16_t written = 0;  // registers written by an earlier instruction

    void reads(uint8_t r) { p.regs_read = static_cast<uint16_t>(p.regs_read | (1u << r)); }
    void writes(uint8_t r) {
        written = static_cast<uint16_t>(written | (1u << r));
        p.regs_written = static_cast<uint16_t>(p.regs_written | (1u << r));
    }
    bool changed(uint8_t r) const { return ((written >> r) & 1u) != 0; }

    // A load or store through Rn: its address must be known at the block's start.
    bool access(const Op& op, uint8_t bytes, bool port) {
        // A base register written earlier in the block no longer has its starting value, so the
        // access is refused. Callers must call this before writes(), or a load into its own base,
        // such as LDR r0, [r0], would be refused too.
        if (!usable(op.rn) || !usable(op.rd) || changed(op.rn)) return false;
        p.accesses.push_back(Access{op.rn, op.imm, bytes, port});
        return true;
    }

    bool narrow(uint16_t hw, Op& op) {
        if ((hw & 0xF000) == 0x8000) {  // LDRH/STRH Rt, [Rn, #imm5 * 2]
            const bool load = (hw & 0x0800) != 0;
            op.kind = load ? Kind::LdrhImm : Kind::StrhImm;
            op.rd = hw & 7;
            op.rn = (hw >> 3) & 7;
            op.imm = ((hw >> 6) & 0x1Fu) * 2;
            if (!access(op, 2, true)) return false;
            reads(op.rn);
            if (load)
                writes(op.rd);
            else
                reads(op.rd);
            return true;
        }
        if ((hw & 0xF800) == 0x6800) {  // LDR Rt, [Rn, #imm5 * 4]
            op.kind = Kind::LdrImm;
            op.rd = hw & 7;
            op.rn = (hw >> 3) & 7;
            op.imm = ((hw >> 6) & 0x1Fu) * 4;
            if (!access(op, 4, false)) return false;
            reads(op.rn);
            writes(op.rd);
            return true;
        }
        if ((hw & 0xFFC0) == 0x4280 || (hw & 0xFF00) == 0x4500) {  // CMP Rn, Rm
            op.kind = Kind::CmpReg;
            if ((hw & 0xFF00) == 0x4500) {
                // Bit 7 of the encoding is the top bit of Rn: 0x4588 is CMP r8, r1.
                op.rn = static_cast<uint8_t>(((hw >> 4) & 8) | (hw & 7));
                op.rm = (hw >> 3) & 0xF;
                // Two low registers are unpredictable in this encoding; the 0x4280 form covers
                // them.
                if (op.rn < 8 && op.rm < 8) return false;
            } else {
                op.rn = hw & 7;
                op.rm = (hw >> 3) & 7;
            }
            if (!usable(op.rn) || !usable(op.rm)) return false;
            reads(op.rn);
            reads(op.rm);
            p.flags_written = true;
            return true;
        }
        if ((hw & 0xFE00) == 0x1A00) {  // SUBS Rd, Rn, Rm (outside an IT block: with the flags)
            // The 3-bit fields reach only r0 to r7, so no check for SP or PC is needed.
            op.kind = Kind::SubsReg;
            op.rd = hw & 7;
            op.rn = (hw >> 3) & 7;
            op.rm = (hw >> 6) & 7;
            reads(op.rn);
            reads(op.rm);
            writes(op.rd);
            p.flags_written = true;
            return true;
        }
        // Only the plain NOP matches. The other 0xBFxx encodings, IT among them, are refused, so
        // no accepted instruction follows an IT in its block.
        if (hw == 0xBF00) {
            op.kind = Kind::Nop;
            return true;
        }
        return false;
    }

    bool wide(uint16_t hw1, uint16_t hw2, Op& op) {
        if (hw1 == 0xF3AF && hw2 == 0x8000) {  // NOP.W
            op.kind = Kind::Nop;
            return true;
        }
        // Data processing, modified immediate: AND, BIC, ORR without flags.
        if ((hw1 & 0xFA00) == 0xF000 && (hw2 & 0x8000) == 0) {
            const unsigned opc = (hw1 >> 5) & 0xF;
            const bool s = (hw1 & 0x10) != 0;
            op.rn = hw1 & 0xF;
            op.rd = (hw2 >> 8) & 0xF;
            // Joins the scattered 12-bit field: bit 10 of the first halfword becomes bit 11, bits
            // 14 to 12 of the second become bits 10 to 8, and the low byte stays.
            const auto imm = expand_imm(((hw1 & 0x400u) << 1) | ((hw2 >> 4) & 0x700u) | (hw2 & 0xFFu));
            if (s || !imm || !usable(op.rn) || !usable(op.rd)) return false;
            if (opc == 0x0) {
                op.kind = Kind::AndImm;
                op.imm = *imm;
            } else if (opc == 0x1) {  // BIC: an AND with the inverted immediate
                op.kind = Kind::AndImm;
                op.imm = ~*imm;
            } else if (opc == 0x2) {
                op.kind = Kind::OrrImm;
                op.imm = *imm;
            } else {
                return false;
            }
            reads(op.rn);
            writes(op.rd);
            return true;
        }
        // UBFX, BFI, BFC.
        if ((hw1 & 0xFFF0) == 0xF3C0 || (hw1 & 0xFFF0) == 0xF360) {
            if ((hw2 & 0x8020) != 0) return false;
            op.rn = hw1 & 0xF;
            op.rd = (hw2 >> 8) & 0xF;
            // The low bit position is split too: bits 14 to 12 give its upper three bits, bits 7
            // and 6 its lower two.
            op.lsb = static_cast<uint8_t>(((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3));
            const unsigned low5 = hw2 & 0x1F;
            if (!usable(op.rd)) return false;
            if ((hw1 & 0xFFF0) == 0xF3C0) {  // UBFX: low5 is width - 1
                // The field must end within the word: lsb 28 allows a width of at most 4.
                if (!usable(op.rn) || op.lsb + low5 > 31) return false;
                op.kind = Kind::Ubfx;
                op.width = static_cast<uint8_t>(low5 + 1);
                reads(op.rn);
            } else {  // BFI / BFC: low5 is the field's top bit
                // A top bit below the lowest bit would give no field. With lsb 4 and top bit 7 the
                // width is 4.
                if (low5 < op.lsb) return false;
                op.width = static_cast<uint8_t>(low5 - op.lsb + 1);
                if (op.rn == kPc) {
                    op.kind = Kind::Bfc;
                } else {
                    if (op.rn == kSp) return false;
                    op.kind = Kind::Bfi;
                    reads(op.rn);
                }
                // Both forms keep the bits of Rd outside the field, so its old value is an input.
                reads(op.rd);
            }
            writes(op.rd);
            return true;
        }
        // LDR Rt, [Rn, #imm12] and the 8-bit forms with index and writeback.
        if ((hw1 & 0xFFF0) == 0xF8D0 || ((hw1 & 0xFFF0) == 0xF850 && (hw2 & 0x0800) != 0)) {
            op.kind = Kind::LdrImm;
            op.rn = hw1 & 0xF;
            op.rd = (hw2 >> 12) & 0xF;
            if ((hw1 & 0xFFF0) == 0xF8D0) {
                op.imm = hw2 & 0xFFF;
            } else {
                const bool pre = (hw2 & 0x400) != 0, up = (hw2 & 0x200) != 0, wb = (hw2 & 0x100) != 0;
                const uint32_t imm8 = hw2 & 0xFF;
                if (!pre) return false;       // post-indexed: not in the subset
                if (up && !wb) return false;  // LDRT
                // Writeback into the register being loaded is unpredictable.
                if (wb && op.rd == op.rn) return false;
                // A negative offset is stored wrapped, so adding it modulo 2^32 subtracts: 4
                // becomes 0xFFFFFFFC.
                op.imm = up ? imm8 : 0u - imm8;
                op.writeback = wb;
            }
            if (!access(op, 4, false)) return false;  // pre-indexed: the address is Rn + imm
            reads(op.rn);
            // Marked only after access() has accepted the base; a later access through it in the
            // same block is then refused.
            if (op.writeback) writes(op.rn);
            writes(op.rd);
            return true;
        }
        return false;
    }

    // A branch as the block's last instruction.
    bool branch(uint32_t pc, uint16_t hw1, uint16_t hw2, bool is_wide) {
        int32_t off = 0;
        uint8_t cond = 0xE;
        if (!is_wide) {
            // Conditions 0xE and 0xF in this encoding are not branches (UDF and SVC), so they are
            // refused.
            if ((hw1 & 0xF000) == 0xD000 && ((hw1 >> 8) & 0xF) < 0xE) {
                cond = (hw1 >> 8) & 0xF;
                off = sign_extend(hw1 & 0xFFu, 8) * 2;
            } else if ((hw1 & 0xF800) == 0xE000) {
                off = sign_extend(hw1 & 0x7FFu, 11) * 2;
            } else {
                return false;
            }
        } else {
            if ((hw1 & 0xF800) != 0xF000) return false;
            const uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
            if ((hw2 & 0xD000) == 0x8000 && ((hw1 >> 6) & 0xF) < 0xE) {  // B<c>.W
                cond = (hw1 >> 6) & 0xF;
                // The conditional form uses J1 and J2 directly, with J2 the higher bit, unlike the
                // unconditional form below, which combines both with the sign.
                const uint32_t imm =
                    (s << 20) | (j2 << 19) | (j1 << 18) | ((hw1 & 0x3Fu) << 12) | ((hw2 & 0x7FFu) << 1);
                off = sign_extend(imm, 21);
            } else if ((hw2 & 0xD000) == 0x9000) {  // B.W
                const uint32_t i1 = ~(j1 ^ s) & 1, i2 = ~(j2 ^ s) & 1;
                const uint32_t imm =
                    (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
                off = sign_extend(imm, 25);
            } else {
                return false;
            }
        }
        p.branch = true;
        p.cond = cond;
        // The offset counts from the instruction's address plus 4, for both sizes. 0xE7FE at
        // 0x08000100 has offset -4 and so targets itself; the unsigned sum wraps for backward
        // branches.
        p.target = pc + 4 + static_cast<uint32_t>(off);
        return true;
    }
};

}  // namespace

// All or nothing: a single unsupported or truncated instruction gives no Program for the whole
// block.
std::optional<Program> decode(uint32_t addr, std::span<const uint8_t> code) {
    Decoder d;
    auto hw = [&](size_t at) { return thumb::halfword(code, at); };
    size_t at = 0;
    uint16_t index = 0;
    while (at + 1 < code.size()) {
        const uint16_t h1 = hw(at);
        const bool is_wide = thumb::is_wide(h1);
        if (is_wide && at + 3 >= code.size()) return std::nullopt;
        const uint16_t h2 = is_wide ? hw(at + 2) : 0;
        const size_t size = is_wide ? 4 : 2;
        const bool last = at + size >= code.size();
        Op op;
        op.index = index;
        // A branch is accepted only as the last instruction; anywhere else narrow and wide refuse
        // it.
        if (last && d.branch(addr + static_cast<uint32_t>(at), h1, h2, is_wide)) {
            // The branch counts as an instruction but is not in ops: two operations and a branch
            // give a count of 3. next is the address after it, where an untaken branch continues.
            d.p.count = index + 1u;
            d.p.next = addr + static_cast<uint32_t>(at + size);
            break;
        }
        if (!(is_wide ? d.wide(h1, h2, op) : d.narrow(h1, op))) return std::nullopt;
        d.p.ops.push_back(op);
        ++index;
        at += size;
        if (last) {
            d.p.count = index;
            d.p.next = addr + static_cast<uint32_t>(at);
        }
    }
    // Still zero when the code is empty or ends in an odd byte, since no instruction was then seen
    // as the last.
    if (d.p.count == 0) return std::nullopt;
    return d.p;
}

}  // namespace sim::core::fast
