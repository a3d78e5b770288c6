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

struct Insn {
    Class cls = Class::Other;
    bool base_update = false;  // a single load or store that writes its base back
    bool reg_offset = false;   // a single load or store with a register offset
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

// A single load is 2 cycles; a single store with an immediate offset 1 (its
// data goes out while the next instruction executes), one with a register
// offset or a base update 2.
void load_store(Insn& in, bool load, uint16_t addr_regs, uint16_t dest, bool base_update = false,
                bool reg_offset = false) {
    in.cls = load ? Class::LoadSingle : Class::StoreSingle;
    in.cycles = load || base_update || reg_offset ? 2 : 1;
    in.addr_regs = addr_regs;
    in.load_dest = load ? dest : 0;
    in.base_update = base_update;
    in.reg_offset = reg_offset;
}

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
    if (top >= 0x5 && top <= 0x8) {
        MemOp op;
        if (decode_access(hw, 0, false, op)) {
            const uint16_t regs = static_cast<uint16_t>(bit(op.rn) | (op.rm != 0xFF ? bit(op.rm) : 0));
            load_store(in, op.load, regs, bit(hw & 7), false, op.rm != 0xFF);
            return in;
        }
    }
    if (top == 0xA) {  // ADR, ADD SP
        in.cls = Class::Alu;
        return in;
    }
    if (top == 0xB) {
        if ((hw & 0xF500) == 0xB100) {  // CBZ, CBNZ
            in.cls = Class::Branch;
            in.refill = kRefillImm;
            in.leave = Leave::IfTaken;
            return in;
        }
        if ((hw & 0xFE00) == 0xB400 || (hw & 0xFE00) == 0xBC00) {  // PUSH, POP
            const int n = std::popcount(static_cast<unsigned>(hw & 0x1FF));
            in.cls = Class::Multi;
            in.cycles = static_cast<uint16_t>(1 + n);
            in.addr_regs = bit(thumb::kSp);
            if ((hw & 0xFF00) == 0xBD00) {  // POP with the PC
                in.cls = Class::Branch;
                in.refill = kRefillLoad;
                in.leave = Leave::Always;
            }
            return in;
        }
        if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
            in.cls = Class::It;
            return in;
        }
        in.cls = (hw & 0xFF00) == 0xBF00 ? Class::Other : Class::Alu;  // hints; SP adjust, extends, REV
        return in;
    }
    if (top == 0xC) {  // LDM/STM
        in.cls = Class::Multi;
        in.addr_regs = bit((hw >> 8) & 7);
        in.cycles = static_cast<uint16_t>(1 + std::popcount(static_cast<unsigned>(hw & 0xFF)));
        return in;
    }
    if (top == 0xD) {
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

Insn wide(uint16_t hw1, uint16_t hw2) {
    Insn in;
    in.written = registers_written(hw1, hw2, true);
    const unsigned rn = hw1 & 0xF, rt = hw2 >> 12;
    if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM
        const int n = std::popcount(static_cast<unsigned>(hw2));
        in.cls = Class::Multi;
        in.cycles = static_cast<uint16_t>(1 + n);
        in.addr_regs = bit(rn);
        if ((hw1 & 0x10) != 0 && (hw2 & 0x8000) != 0) {  // loads the PC
            in.cls = Class::Branch;
            in.refill = kRefillLoad;
            in.leave = Leave::Always;
        }
        return in;
    }
    if ((hw1 & 0xFE40) == 0xE840) {
        if ((hw1 & 0x0120) != 0) {  // LDRD/STRD
            in.cls = Class::Multi;
            in.cycles = 3;
            in.addr_regs = bit(rn);
            return in;
        }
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
        if ((op1 & 0x20) == 0 && (op1 & 0x3A) != 0 &&
            (hw2 & 0x0E00) == 0x0A00) {  // VLDR/VSTR/VLDM/VSTM/VPUSH/VPOP
            const unsigned p = (hw1 >> 8) & 1, w = (hw1 >> 5) & 1;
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
            const unsigned opc1 = ((hw1 >> 4) & 0xB);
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
            if (load && rt == thumb::kPc && ((hw1 >> 5) & 3) != 2) return in;  // PLD, PLI
            load_store(in, load, bit(rn), bit(rt));                            // literal forms and the rest
        } else {
            const uint16_t regs = static_cast<uint16_t>(bit(op.rn) | (op.rm != 0xFF ? bit(op.rm) : 0));
            uint16_t dest = bit(rt);
            const bool imm8 = (hw1 & 0x80) == 0 && (hw2 & 0x0800) != 0;
            const bool update = imm8 && ((hw2 & 0x0100) != 0 || (hw2 & 0x0400) == 0);  // write-back
            if (update) dest |= bit(rn);
            load_store(in, op.load, regs, dest, update, op.rm != 0xFF);
        }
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
    if ((hw1 & 0xFF80) == 0xFB80 && (hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0x00F0) == 0x00F0) {  // SDIV, UDIV
        in.cls = Class::Divide;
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

namespace {

Step step_of(const Insn& in, bool is_narrow, uint16_t written, uint32_t first_word, uint32_t last_word) {
    Step s;
    switch (in.cls) {
        case Class::Alu: s.kind = Step::Alu; break;
        case Class::LoadSingle: s.kind = in.base_update ? Step::LoadUpdate : Step::Load; break;
        case Class::Branch: s.kind = Step::None; break;
        case Class::It: s.kind = Step::It; break;
        default: s.kind = Step::Other; break;
    }
    s.narrow = is_narrow;
    s.single = in.cls == Class::LoadSingle || in.cls == Class::StoreSingle;
    s.store_imm = in.cls == Class::StoreSingle && !in.reg_offset && !in.base_update;
    s.addr_regs = in.addr_regs;
    s.out = in.cls == Class::LoadSingle ? in.load_dest : in.written;
    s.writes = written;
    s.first_word = first_word;
    s.last_word = last_word;
    return s;
}

}  // namespace

Neighbours neighbour_cycles(const Step& prev, const Step& next, const TimingOptions& t) {
    Neighbours n;
    if (t.model == Timing::One || prev.kind == Step::None) return n;
    // Load/store timings: a load with a base update is not pipelined; it
    // takes one cycle instead of two when the next instruction writes no
    // register (the manual's examples: CMP, TST, NOP).
    if (prev.kind == Step::LoadUpdate && next.writes == 0) n.earlier = 1;
    // Load/store timings: a load or store after a load single whose
    // destination is not one of its address registers takes one cycle less
    // (a store with an immediate offset is one cycle already).
    if (prev.kind == Step::Load && next.single && !next.store_imm && (prev.out & next.addr_regs) == 0) {
        n.longer -= 1;
    }
    // Load/store timings: an address from the preceding data-processing
    // instruction waits a cycle (no forwarding path); LDM/POP included.
    if (prev.kind == Step::Alu && (prev.out & next.addr_regs) != 0) n.longer += 1;
    // Instruction set summary: IT folds onto a preceding 16-bit instruction.
    if (next.kind == Step::It && prev.narrow) n.longer -= 1;
    // Flash wait states: a word of code is fetched once.
    if (prev.last_word == next.first_word) n.longer -= static_cast<int>(t.flash_wait);
    return n;
}

BlockCost block_cost(std::span<const uint8_t> code, const TimingOptions& t, uint32_t base) {
    BlockCost c;
    int64_t now = 0;
    Step prev;  // none: the block's own costs start fresh; the clock applies the rules at its start
    for (size_t at = 0; at + 1 < code.size();) {
        const uint16_t hw1 = thumb::halfword(code, at);
        const bool is_wide = thumb::is_wide(hw1);
        const uint16_t hw2 = is_wide ? thumb::halfword(code, at + 2) : 0;
        const uint32_t first_word = static_cast<uint32_t>((base + at) / 4),
                       last_word = static_cast<uint32_t>((base + at + (is_wide ? 3 : 1)) / 4);
        if (t.model == Timing::One) {
            c.at.push_back(static_cast<uint16_t>(std::min<int64_t>(now, UINT16_MAX)));
            c.steps.push_back(Step{});
            now += 1;
        } else {
            const Insn in = is_wide ? wide(hw1, hw2) : narrow(hw1);
            const Step s = step_of(in, !is_wide, registers_written(hw1, hw2, is_wide), first_word, last_word);
            const Neighbours n = neighbour_cycles(prev, s, t);
            now -= n.earlier;  // the previous instruction ended a cycle early
            c.at.push_back(static_cast<uint16_t>(std::clamp<int64_t>(now, 0, UINT16_MAX)));
            int64_t cost = in.cycles;
            if (t.skew.cls != CostClass::None && t.skew.cls == cost_class_of(in.cls)) {
                cost = std::max<int64_t>(0, cost + t.skew.cycles);
            }
            cost += static_cast<int64_t>(t.flash_wait) * (last_word - first_word + 1);
            cost = std::max<int64_t>(0, cost + n.longer);
            if (in.cls == Class::Divide) c.divides.push_back(static_cast<uint16_t>(c.at.size() - 1));
            now += cost;
            c.refill = in.cls == Class::Branch ? in.refill : 0;  // only the last instruction's counts
            c.leave = in.cls == Class::Branch ? in.leave : Leave::Falls;
            c.steps.push_back(s);
            prev = s;
        }
        at += is_wide ? 4 : 2;
    }
    if (t.model == Timing::One) c.leave = Leave::Falls;
    c.cycles = static_cast<uint32_t>(std::max<int64_t>(now, 0));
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
