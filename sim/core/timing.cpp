// The cost of a block of Thumb-2 code under the time models (timing.h):
// each instruction classified by its encoding, then the pipelining rules
// between neighbours applied in program order.
#include "sim/core/timing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>

#include "sim/core/memops.h"
#include "sim/core/thumb.h"

namespace sim::core {

namespace {

// Cycles to refill the pipeline after a taken branch, by where the target comes from: an
// immediate, a register or memory. They are kept apart from the instruction's own cycles, since a
// conditional branch may fall through.
constexpr uint16_t kRefillImm = 1, kRefillReg = 2, kRefillLoad = 3;

// The class selects which neighbour rules of block_cost apply and, through cost_class_of, which
// skew. The base cost is in Insn::cycles.
enum class Class : uint8_t {
    Alu,    // one cycle, may feed an address
    Other,  // one cycle
    It,
    LoadSingle,  // LDR family
    StoreSingle,
    Multi,   // LDM/STM/PUSH/POP, LDRD/STRD, VLDM/VSTM: 1 + words
    Branch,  // ends the block
    Divide,
    Fixed,  // a fixed number of cycles (FPU divide, multiply-accumulate, exclusives)
};

// The decoded view of one instruction. The defaults describe a one-cycle instruction that falls
// through, which is what an encoding no test recognises keeps. Register sets are masks with bit r
// for register r.
struct Insn {
    Class cls = Class::Other;
    uint16_t cycles = 1;
    uint16_t refill = 0;  // branches: the refill when taken
    Leave leave = Leave::Falls;
    uint16_t addr_regs = 0;  // registers forming the address of a load or store
    uint16_t load_dest = 0;  // registers a load writes (its destination, a written-back base)
    // Filled for every class but consulted for Alu alone. registers_written reports every register
    // for a form it does not know, so such an instruction counts as feeding the next address.
    uint16_t written = 0;    // registers written (data processing)
};

uint16_t bit(unsigned r) { return static_cast<uint16_t>(1u << (r & 0xF)); }

// Two cycles is the cost of a lone access; block_cost takes one off when it follows a load it does
// not depend on. A store gets no load_dest, as it puts no memory value in a register.
void load_store(Insn& in, bool load, uint16_t addr_regs, uint16_t dest) {
    in.cls = load ? Class::LoadSingle : Class::StoreSingle;
    in.cycles = 2;
    in.addr_regs = addr_regs;
    in.load_dest = load ? dest : 0;
}

// Classifies a 16-bit instruction, going by its top bits. Tests return as soon as they match.
Insn narrow(uint16_t hw) {
    Insn in;
    in.written = registers_written(hw, 0, false);
    const unsigned top = hw >> 12;
    if (top <= 0x3) {  // shifts, add/sub, move/compare immediate
        in.cls = Class::Alu;
        return in;
    }
    if ((hw & 0xFC00) == 0x4000) {  // data processing, MUL included
        in.cls = Class::Alu;
        return in;
    }
    if ((hw & 0xFC00) == 0x4400) {  // high registers; BX, BLX
        const unsigned op = (hw >> 8) & 3;
        const unsigned rd = ((hw >> 4) & 8) | (hw & 7);
        // BX and BLX branch regardless of rd. ADD and MOV do so when rd is the PC, while CMP (op
        // 1) writes no register and stays Alu. For 0x46F7, MOV PC, LR: op is 2 and rd is 8 | 7 =
        // 15, so it is a branch.
        if (op == 3 || (op != 1 && rd == thumb::kPc)) {
            in.cls = Class::Branch;
            in.refill = kRefillReg;
            in.leave = Leave::Always;
            return in;
        }
        in.cls = Class::Alu;
        return in;
    }
    if ((hw & 0xF800) == 0x4800) {  // LDR literal
        load_store(in, true, bit(thumb::kPc), bit((hw >> 8) & 7));
        return in;
    }
    if ((hw & 0xF000) == 0x9000) {  // SP-relative
        load_store(in, (hw & 0x0800) != 0, bit(thumb::kSp), bit((hw >> 8) & 7));
        return in;
    }
    // The immediate and register-offset forms share decode_access, which supplies the direction
    // and the address registers. A form it rejects drops through to the one-cycle default.
    if (top >= 0x5 && top <= 0x8) {
        MemOp op;
        if (decode_access(hw, 0, false, op)) {
            const uint16_t regs = static_cast<uint16_t>(bit(op.rn) | (op.rm != 0xFF ? bit(op.rm) : 0));
            load_store(in, op.load, regs, bit(hw & 7));
            return in;
        }
    }
    if (top == 0xA) {  // ADR, ADD SP
        in.cls = Class::Alu;
        return in;
    }
    if (top == 0xB) {
        // The mask leaves out bit 11, which tells CBZ from CBNZ, and bit 9, which is part of the
        // offset.
        if ((hw & 0xF500) == 0xB100) {  // CBZ, CBNZ
            in.cls = Class::Branch;
            in.refill = kRefillImm;
            in.leave = Leave::IfTaken;
            return in;
        }
        if ((hw & 0xFE00) == 0xB400 || (hw & 0xFE00) == 0xBC00) {  // PUSH, POP
            // Bit 8 stands for LR in a PUSH and for the PC in a POP, so it counts as one more
            // word. PUSH {R4, LR}, 0xB510, has two bits set and costs 3 cycles.
            const int n = std::popcount(static_cast<unsigned>(hw & 0x1FF));
            in.cls = Class::Multi;
            in.cycles = static_cast<uint16_t>(1 + n);
            if ((hw & 0xFF00) == 0xBD00) {  // POP with the PC
                in.cls = Class::Branch;
                in.refill = kRefillLoad;
                in.leave = Leave::Always;
            }
            return in;
        }
        // IT and the hints share this prefix; a zero low nibble marks a hint such as NOP.
        if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
            in.cls = Class::It;
            return in;
        }
        // The split matters to the next instruction: an SP adjustment classed Alu delays a
        // following SP-relative access, a hint does not.
        in.cls = (hw & 0xFF00) == 0xBF00 ? Class::Other : Class::Alu;  // hints; SP adjust, extends, REV
        return in;
    }
    if (top == 0xC) {  // LDM/STM
        in.cls = Class::Multi;
        in.cycles = static_cast<uint16_t>(1 + std::popcount(static_cast<unsigned>(hw & 0xFF)));
        return in;
    }
    if (top == 0xD) {
        // Condition fields 14 and 15 do not encode branches, so these keep the defaults.
        if ((hw & 0x0F00) >= 0x0E00) return in;  // UDF, SVC
        in.cls = Class::Branch;
        in.refill = kRefillImm;
        in.leave = Leave::IfTaken;
        return in;
    }
    if ((hw & 0xF800) == 0xE000) {  // B
        in.cls = Class::Branch;
        in.refill = kRefillImm;
        in.leave = Leave::Always;
        return in;
    }
    return in;
}

// Classifies a 32-bit instruction. The order of tests matters where groups overlap: immediates are
// taken out before the branches, and divides before the multiplies.
Insn wide(uint16_t hw1, uint16_t hw2) {
    Insn in;
    in.written = registers_written(hw1, hw2, true);
    const unsigned rn = hw1 & 0xF, rt = hw2 >> 12;
    if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM
        const int n = std::popcount(static_cast<unsigned>(hw2));
        in.cls = Class::Multi;
        in.cycles = static_cast<uint16_t>(1 + n);
        // A load (bit 4) whose list includes register 15 is a jump. POP.W {R4-R7, PC} costs 1 + 5
        // cycles, with a refill of 3 on top.
        if ((hw1 & 0x10) != 0 && (hw2 & 0x8000) != 0) {  // loads the PC
            in.cls = Class::Branch;
            in.refill = kRefillLoad;
            in.leave = Leave::Always;
        }
        return in;
    }
    if ((hw1 & 0xFE40) == 0xE840) {
        // Either bit, pre-indexing or write-back, marks the dual transfers. With both clear the
        // encoding is a table branch or an exclusive access.
        if ((hw1 & 0x0120) != 0) {  // LDRD/STRD
            in.cls = Class::Multi;
            // One cycle plus two words.
            in.cycles = 3;
            in.addr_regs = bit(rn);
            return in;
        }
        // The ignored bit 4 of hw2 selects between byte and halfword tables.
        if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) {  // TBB, TBH
            in.cls = Class::Branch;
            in.cycles = 3;
            in.refill = kRefillLoad;
            in.leave = Leave::Always;
            return in;
        }
        in.cls = Class::Fixed;  // exclusives
        in.cycles = 2;
        return in;
    }
    if ((hw1 & 0xFE00) == 0xEA00) {  // data processing, shifted register
        in.cls = Class::Alu;
        return in;
    }
    if ((hw1 & 0xEC00) == 0xEC00 && (hw1 & 0xF000) == 0xE000) {  // coprocessor: the FPU
        const unsigned op1 = (hw1 >> 4) & 0x3F;
        // Bit 5 of op1 is clear for FPU loads and stores. The 0x3A test excludes the moves between
        // two core registers and the FPU, which share that space.
        if ((op1 & 0x20) == 0 && (op1 & 0x3A) != 0 &&
            (hw2 & 0x0E00) == 0x0A00) {  // VLDR/VSTR/VLDM/VSTM/VPUSH/VPOP
            const unsigned p = (hw1 >> 8) & 1, w = (hw1 >> 5) & 1;
            // Pre-indexed without write-back is the single-register form. The others transfer a
            // list whose length in words is the low byte of hw2.
            if (p == 1 && w == 0) {  // VLDR, VSTR
                in.cls = Class::Fixed;
                in.cycles = 2;
                return in;
            }
            const unsigned words = hw2 & 0xFF;
            in.cls = Class::Multi;
            in.cycles = static_cast<uint16_t>(1 + words);
            return in;
        }
        if ((hw1 & 0xFF00) == 0xEE00 && (hw2 & 0x0E10) == 0x0A00) {  // VFP data processing
            // The mask drops bit 2, which belongs to the destination register's number and not to
            // the operation.
            const unsigned opc1 = ((hw1 >> 4) & 0xB);
            // Divide and square root take 14 cycles, the multiply-accumulate forms 3. Other
            // operations, such as an addition, keep the default of one.
            if (opc1 == 0x8 ||
                (opc1 == 0xB && ((hw1 & 0xF) == 1) && (hw2 & 0x00C0) == 0x00C0)) {  // VDIV, VSQRT
                in.cls = Class::Fixed;
                in.cycles = 14;
            } else if (opc1 == 0x0 || opc1 == 0x1 || opc1 == 0xA ||
                       opc1 == 0x9) {  // VMLA/VMLS/VNMLA/VNMLS, VFMA/VFMS
                in.cls = Class::Fixed;
                in.cycles = 3;
            }
            return in;
        }
        return in;
    }
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000) == 0) {  // immediates, bit fields
        in.cls = Class::Alu;
        return in;
    }
    if ((hw1 & 0xF800) == 0xF000) {                                  // branches and miscellaneous control
        // Condition values 14 and 15 in this position encode MSR, MRS, hints and barriers, which
        // are kept out of the conditional branches.
        if ((hw2 & 0xD000) == 0x8000 && (hw1 & 0x0380) != 0x0380) {  // B<c>.W
            in.cls = Class::Branch;
            in.refill = kRefillImm;
            in.leave = Leave::IfTaken;
        } else if ((hw2 & 0x9000) == 0x9000 || (hw2 & 0xD000) == 0xC000) {  // B.W, BL, BLX
            in.cls = Class::Branch;
            in.refill = kRefillImm;
            in.leave = Leave::Always;
        }
        return in;  // MSR, MRS, hints, barriers: 1
    }
    if ((hw1 & 0xFE00) == 0xF800) {  // loads and stores single, hints
        MemOp op;
        if (!decode_access(hw1, hw2, true, op)) {
            const bool load = (hw1 & 0x10) != 0;
            // A byte or halfword load into register 15 is a preload hint of one cycle. Size 2, a
            // word, is a real load of the PC and goes on to the branch case below.
            if (load && rt == thumb::kPc && ((hw1 >> 5) & 3) != 2) return in;  // PLD, PLI
            load_store(in, load, bit(rn), bit(rt));                            // literal forms and the rest
        } else {
            const uint16_t regs = static_cast<uint16_t>(bit(op.rn) | (op.rm != 0xFF ? bit(op.rm) : 0));
            uint16_t dest = bit(rt);
            const bool imm8 = (hw1 & 0x80) == 0 && (hw2 & 0x0800) != 0;
            // Post-indexed forms (bit 10 clear) and those with bit 8 set update the base, which
            // then counts as a result of the load. After LDR R0, [R1], #4 the mask holds R0 and
            // R1, so a following load through R1 is not pipelined.
            if (imm8 && ((hw2 & 0x0100) != 0 || (hw2 & 0x0400) == 0)) dest |= bit(rn);  // write-back
            load_store(in, op.load, regs, dest);
        }
        // Done last, because load_store has already set the class. The two cycles of the load
        // stay, and the refill adds 3.
        if (in.cls == Class::LoadSingle && rt == thumb::kPc) {
            in.cls = Class::Branch;
            in.refill = kRefillLoad;
            in.leave = Leave::Always;
        }
        return in;
    }
    if ((hw1 & 0xFF00) == 0xFA00) {  // register shifts, extends, parallel arithmetic, CLZ
        in.cls = Class::Alu;
        return in;
    }
    // Has to precede the multiply test, whose wider mask would also match. Bit 5, left out of the
    // mask, separates SDIV from UDIV.
    if ((hw1 & 0xFF80) == 0xFB80 && (hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0x00F0) == 0x00F0) {  // SDIV, UDIV
        in.cls = Class::Divide;
        // The minimum that divide_cycles returns. The operands are unknown at decoding, so
        // block_cost lists the position of the divide in `divides`.
        in.cycles = 2;
        return in;
    }
    if ((hw1 & 0xFF00) == 0xFB00) {  // multiplies
        in.cls = Class::Alu;
        return in;
    }
    return in;
}

// IT, divides, fixed-cost and other instructions map to None, which puts them beyond the reach of
// a skew.
CostClass cost_class_of(Class c) {
    switch (c) {
        case Class::Alu: return CostClass::Alu;
        case Class::LoadSingle: return CostClass::Load;
        case Class::StoreSingle: return CostClass::Store;
        case Class::Multi: return CostClass::Multi;
        case Class::Branch: return CostClass::Branch;
        default: return CostClass::None;
    }
}

// Indexed by the value of CostClass, so the order must follow that enum.
constexpr std::array<const char*, 6> kCostClassNames = {"none", "alu", "load", "store", "multi", "branch"};

}  // namespace

const char* to_string(CostClass c) { return kCostClassNames.at(static_cast<size_t>(c)); }

CostClass cost_class(const std::string& name) {
    // Starts at 1 so that "none" is refused as a name.
    for (size_t i = 1; i < kCostClassNames.size(); ++i) {
        if (name == kCostClassNames[i]) return static_cast<CostClass>(i);
    }
    throw std::invalid_argument("unknown instruction class '" + name +
                                "' (alu, load, store, multi or branch)");
}

// Splits at the first colon: "load:-1" gives class Load and -1 cycles.
TimingOptions::Skew parse_skew(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("a skew is CLASS:N, not '" + text + "'");
    TimingOptions::Skew s;
    s.cls = cost_class(text.substr(0, colon));
    const std::string n = text.substr(colon + 1);
    size_t used = 0;
    try {
        s.cycles = std::stoi(n, &used);
    } catch (const std::exception&) {
        // An empty or overflowing number makes stoi throw; zero sends both to the range error
        // below, with the same message.
        used = 0;
    }
    // Comparing `used` with the length rejects trailing text: for "3x" stoi consumes one character
    // of two.
    if (used == 0 || used != n.size() || s.cycles < -15 || s.cycles > 15) {
        throw std::invalid_argument("the cycles of a skew are a whole number from -15 to 15, not '" + n +
                                    "'");
    }
    return s;
}

const char* to_string(Timing t) { return t == Timing::One ? "one" : "core"; }

// Walks the block once, keeping the running time in `now` and the previous instruction for the
// neighbour rules. With no flash wait or skew, two independent LDRs start at cycles 0 and 2 and
// the block takes 3. Empty code costs 0.
BlockCost block_cost(std::span<const uint8_t> code, const TimingOptions& t) {
    BlockCost c;
    uint32_t now = 0;
    Insn prev;
    bool prev_narrow = false, first = true;
    uint32_t last_word = UINT32_MAX;
    for (size_t at = 0; at + 1 < code.size();) {
        const uint16_t hw1 = thumb::halfword(code, at);
        const bool is_wide = thumb::is_wide(hw1);
        const uint16_t hw2 = is_wide ? thumb::halfword(code, at + 2) : 0;
        // Recorded before the cost is added, so this is the instruction's start. Starts beyond
        // 65535 are held at that value, while the block's total keeps counting.
        c.at.push_back(static_cast<uint16_t>(std::min<uint32_t>(now, UINT16_MAX)));
        if (t.model == Timing::One) {
            now += 1;
        } else {
            Insn in = is_wide ? wide(hw1, hw2) : narrow(hw1);
            uint32_t cost = in.cycles;
            // An IT behind a 16-bit instruction is folded into it and takes no time. The first
            // instruction of a block has no known neighbour and pays in full.
            if (in.cls == Class::It && !first && prev_narrow && prev.cls != Class::Branch) cost = 0;
            const bool single = in.cls == Class::LoadSingle || in.cls == Class::StoreSingle;
            // An access whose address needs the previous load's result, or its written-back base,
            // must wait for it and gets no discount.
            if (!first && single && prev.cls == Class::LoadSingle && (prev.load_dest & in.addr_regs) == 0) {
                cost -= 1;  // pipelined behind the load
            }
            // ADDS R1, #4 followed by LDR R0, [R1] makes the load cost 3. Among the Multi class,
            // LDRD and STRD are the ones that fill in addr_regs.
            if (!first && (single || in.cls == Class::Multi) && prev.cls == Class::Alu &&
                (prev.written & in.addr_regs) != 0) {
                cost += 1;  // the address waits for the register bank
            }
            // Comes after the neighbour rules and before the flash waits, so a negative skew
            // cannot eat into the waits. The signed sum is held at 0: cost 1 with a skew of -3
            // gives 0, not a huge unsigned number.
            if (t.skew.cls != CostClass::None && t.skew.cls == cost_class_of(in.cls)) {
                cost =
                    static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(cost) + t.skew.cycles));
            }
            if (in.cls == Class::Divide) c.divides.push_back(static_cast<uint16_t>(c.at.size() - 1));
            // Flash: each 32-bit word of code fetched waits.
            const uint32_t word = static_cast<uint32_t>(at / 4),
                           end_word = static_cast<uint32_t>((at + (is_wide ? 3 : 1)) / 4);
            // A word is charged once, by the first instruction to touch it. After a narrow
            // instruction at offset 0, a wide one at offset 2 spans words 0 and 1 and pays for
            // word 1 alone.
            for (uint32_t w = word; w <= end_word; ++w) {
                if (w != last_word) {
                    cost += t.flash_wait;
                    last_word = w;
                }
            }
            now += cost;
            // Overwritten at each step, so a branch's values survive only if it comes last.
            c.refill = in.cls == Class::Branch ? in.refill : 0;  // only the last instruction's counts
            c.leave = in.cls == Class::Branch ? in.leave : Leave::Falls;
            prev = in;
            prev_narrow = !is_wide;
        }
        first = false;
        at += is_wide ? 4 : 2;
    }
    if (t.model == Timing::One) c.leave = Leave::Falls;
    c.cycles = now;
    return c;
}

// Estimates the divide time from the quotient's length, at three bits per cycle rounded up, plus 2
// and at most 12. For 1000 / 10 the leading zeros are 22 and 28, so bits is 7 and the result 2 + 3
// = 5.
uint32_t divide_cycles(uint32_t dividend, uint32_t divisor) {
    // A zero divisor or a quotient of zero takes the minimum. Past this test the divisor is no
    // larger than the dividend, so `bits` is at least 1.
    if (divisor == 0 || dividend < divisor) return 2;
    const int bits = std::countl_zero(divisor) - std::countl_zero(dividend) + 1;
    return std::min<uint32_t>(12, 2 + static_cast<uint32_t>((bits + 2) / 3));
}

uint32_t entry_cycles(const TimingOptions& t) { return t.model == Timing::One ? 0 : 12 + t.flash_wait; }
uint32_t return_cycles(const TimingOptions& t) { return t.model == Timing::One ? 0 : 10; }
uint32_t tail_chain_cycles(const TimingOptions& t) { return t.model == Timing::One ? 0 : 6 + t.flash_wait; }
// The stub's `bx lr`: one cycle plus the refill of a register branch, 3 in all, or 1 when each
// instruction counts as one cycle.
uint32_t service_cycles(const TimingOptions& t) { return t.model == Timing::One ? 1 : 1 + kRefillReg; }

}  // namespace sim::core
