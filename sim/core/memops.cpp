// Thumb-2 loads and stores of a block: which instruction, which direction,
// how its effective address is formed, under which condition.
#include "sim/core/memops.h"

#include <bit>

#include "sim/core/thumb.h"

namespace sim::core {

namespace {

using thumb::is_wide;
using thumb::kPc;
using thumb::kSp;

// A base the board's peripherals are never reached through.
bool skipped_base(uint8_t rn) { return rn == kSp || rn == kPc; }

bool decode_narrow(uint16_t hw, MemOp& op) {
    if ((hw & 0xF000) == 0x5000) {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
        static constexpr uint8_t kBytes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned opb = (hw >> 9) & 7;
        op.load = opb >= 3;
        op.span = kBytes[opb];
        op.rm = static_cast<uint8_t>((hw >> 6) & 7);
        op.rn = static_cast<uint8_t>((hw >> 3) & 7);
        return true;
    }
    if ((hw & 0xE000) == 0x6000) {  // STR/LDR (word) and STRB/LDRB, immediate
        const bool byte = (hw & 0x1000) != 0;
        op.load = (hw & 0x0800) != 0;
        op.span = byte ? 1 : 4;
        op.offset = static_cast<int32_t>(((hw >> 6) & 0x1F) * (byte ? 1u : 4u));
        op.rn = static_cast<uint8_t>((hw >> 3) & 7);
        return true;
    }
    if ((hw & 0xF000) == 0x8000) {  // STRH/LDRH, immediate
        op.load = (hw & 0x0800) != 0;
        op.span = 2;
        op.offset = static_cast<int32_t>(((hw >> 6) & 0x1F) * 2u);
        op.rn = static_cast<uint8_t>((hw >> 3) & 7);
        return true;
    }
    if ((hw & 0xF000) == 0xC000) {  // STM/LDM (increment after)
        op.load = (hw & 0x0800) != 0;
        op.rn = static_cast<uint8_t>((hw >> 8) & 7);
        op.span = static_cast<uint8_t>(4 * std::popcount(static_cast<unsigned>(hw & 0xFF)));
        return op.span != 0;
    }
    return false;  // literal loads, SP-relative forms, PUSH/POP, everything else
}

bool decode_wide(uint16_t hw1, uint16_t hw2, MemOp& op) {
    if ((hw1 & 0xFE00) == 0xF800) {  // single data item
        const unsigned size = (hw1 >> 5) & 3;
        op.load = (hw1 & 0x10) != 0;
        op.rn = static_cast<uint8_t>(hw1 & 0xF);
        if (size == 3) return false;
        if (op.load && (hw2 >> 12) == kPc && size != 2) return false;  // PLD, PLI: hints
        op.span = static_cast<uint8_t>(1u << size);
        if ((hw1 & 0x80) != 0) {  // imm12
            op.offset = static_cast<int32_t>(hw2 & 0xFFF);
        } else if ((hw2 & 0x0800) != 0) {  // imm8 with P, U, W
            const bool pre = (hw2 & 0x0400) != 0, up = (hw2 & 0x0200) != 0;
            const auto imm = static_cast<int32_t>(hw2 & 0xFF);
            op.offset = pre ? (up ? imm : -imm) : 0;
        } else if ((hw2 & 0x0FC0) == 0) {  // register, shifted left by imm2
            op.rm = static_cast<uint8_t>(hw2 & 0xF);
            op.shift = static_cast<uint8_t>((hw2 >> 4) & 3);
        } else {
            return false;
        }
        return true;
    }
    if ((hw1 & 0xFE40) == 0xE840) {  // LDRD/STRD (P or W set); else exclusive, table branch
        const bool pre = (hw1 & 0x0100) != 0, up = (hw1 & 0x0080) != 0, wb = (hw1 & 0x0020) != 0;
        if (!pre && !wb) return false;
        op.load = (hw1 & 0x10) != 0;
        op.rn = static_cast<uint8_t>(hw1 & 0xF);
        op.span = 8;
        const auto imm = static_cast<int32_t>((hw2 & 0xFF) * 4u);
        op.offset = pre ? (up ? imm : -imm) : 0;
        return true;
    }
    if ((hw1 & 0xFFD0) == 0xE880 || (hw1 & 0xFFD0) == 0xE890 || (hw1 & 0xFFD0) == 0xE900 ||
        (hw1 & 0xFFD0) == 0xE910) {  // STM/LDM, increment after or decrement before
        op.load = (hw1 & 0x10) != 0;
        op.rn = static_cast<uint8_t>(hw1 & 0xF);
        const int words = std::popcount(static_cast<unsigned>(hw2 & 0xDFFF));
        op.span = static_cast<uint8_t>(4 * words);
        if ((hw1 & 0x0100) != 0) op.offset = -4 * words;  // decrement before
        return words != 0;
    }
    return false;
}

constexpr uint16_t kAll = 0xFFFF;

uint16_t bit(unsigned r) { return static_cast<uint16_t>(1u << (r & 0xF)); }

// The registers an instruction may write; every register for a form not
// known here. A branch ends the block, so no access of the block follows it.
uint16_t narrow_writes(uint16_t hw) {
    const unsigned rd3 = hw & 7, rd8 = (hw >> 8) & 7;
    switch (hw >> 12) {
        case 0x0:
        case 0x1: return bit(rd3);  // shifts, add/sub
        case 0x2:
        case 0x3: return ((hw >> 11) & 3) == 1 ? 0 : bit(rd8);  // mov/cmp/add/sub imm8
        case 0x4:
            if ((hw >> 10) == 0x10) {  // data processing: TST, CMP, CMN write nothing
                const unsigned opc = (hw >> 6) & 0xF;
                return opc == 8 || opc == 10 || opc == 11 ? 0 : bit(rd3);
            }
            if ((hw >> 10) == 0x11) {  // ADD, CMP, MOV of high registers; BX, BLX
                const unsigned op = (hw >> 8) & 3;
                if (op == 1) return 0;
                return op == 3 ? kAll : bit(((hw >> 4) & 8) | rd3);
            }
            return bit(rd8);                                   // LDR literal
        case 0x5: return ((hw >> 9) & 7) >= 3 ? bit(rd3) : 0;  // register offset
        case 0x6:
        case 0x7:
        case 0x8: return (hw & 0x0800) != 0 ? bit(rd3) : 0;
        case 0x9: return (hw & 0x0800) != 0 ? bit(rd8) : 0;  // SP-relative
        case 0xA: return bit(rd8);                           // ADR, ADD SP
        case 0xB:
            if ((hw & 0xFF00) == 0xB000 || (hw & 0xFE00) == 0xB400) return bit(13);   // SP adjust, PUSH
            if ((hw & 0xF500) == 0xB100 || (hw & 0xFF00) == 0xBF00) return 0;         // CBZ, IT and hints
            if ((hw & 0xFF00) == 0xB200 || (hw & 0xFF00) == 0xBA00) return bit(rd3);  // extends, REV
            if ((hw & 0xFE00) == 0xBC00)
                return static_cast<uint16_t>((hw & 0xFF) | bit(13) | ((hw & 0x100) << 7));
            return kAll;
        case 0xC: return static_cast<uint16_t>((hw & 0xFF) | bit(rd8));  // LDM/STM and write-back
        case 0xD: return (hw & 0x0F00) == 0x0F00 ? kAll : 0;             // conditional branch; SVC
        case 0xE: return (hw & 0x0800) == 0 ? 0 : kAll;                  // B
        default: return kAll;
    }
}

uint16_t wide_writes(uint16_t hw1, uint16_t hw2) {
    const unsigned rd = (hw2 >> 8) & 0xF, rt = hw2 >> 12, rn = hw1 & 0xF;
    auto dp = [&] { return rd == 15 ? uint16_t{0} : bit(rd); };        // Rd 15: TST, TEQ, CMP, CMN
    if ((hw1 & 0xFE00) == 0xEA00) return dp();                         // shifted register
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000) == 0) return dp();  // immediate
    if ((hw1 & 0xFF00) == 0xFA00) return bit(rd);                      // register shifts, extends
    if ((hw1 & 0xFF00) == 0xFB00) return static_cast<uint16_t>(bit(rd) | bit(rt));  // multiplies
    if ((hw1 & 0xFE00) == 0xF800) {                                                 // load/store single
        uint16_t w = (hw1 & 0x10) != 0 ? bit(rt) : 0;
        const bool imm8 = (hw1 & 0x80) == 0 && (hw2 & 0x0800) != 0;
        if (imm8 && ((hw2 & 0x0100) != 0 || (hw2 & 0x0400) == 0)) w |= bit(rn);  // write-back, post-index
        return w;
    }
    if ((hw1 & 0xFE40) == 0xE840) {  // LDRD/STRD, exclusives
        return static_cast<uint16_t>(bit(rt) | bit(rd) | bit(rn) | bit(hw2 & 0xF));
    }
    if ((hw1 & 0xFE40) == 0xE800) return static_cast<uint16_t>(hw2 | bit(rn));  // LDM/STM
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000 && (hw1 & 0x0380) != 0x0380)
        return 0;                                                              // B<cond>.W
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x9000) return 0;        // B.W
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xC000) == 0xC000) return bit(14);  // BL
    return kAll;
}

}  // namespace

uint16_t registers_written(uint16_t hw1, uint16_t hw2, bool wide) {
    return wide ? wide_writes(hw1, hw2) : narrow_writes(hw1);
}

bool decode_access(uint16_t hw1, uint16_t hw2, bool wide, MemOp& op) {
    return wide ? decode_wide(hw1, hw2, op) : decode_narrow(hw1, op);
}

uint32_t decode_memops(std::span<const uint8_t> code, std::vector<MemOp>& out) {
    auto half = [&](size_t at) { return thumb::halfword(code, at); };
    const size_t first = out.size();
    std::vector<uint16_t> writes;  // per instruction
    uint32_t index = 0;
    uint8_t it = 0;  // ITSTATE: condition in bits 7..4 while bits 3..0 are not 0
    for (size_t at = 0; at + 1 < code.size(); ++index) {
        const uint16_t hw = half(at);
        const bool wide = is_wide(hw);
        MemOp op;
        op.index = static_cast<uint16_t>(index);
        const bool mem = wide ? decode_wide(hw, half(at + 2), op) : decode_narrow(hw, op);
        writes.push_back(wide ? wide_writes(hw, half(at + 2)) : narrow_writes(hw));
        if ((it & 0xF) != 0) {
            op.cond = static_cast<uint8_t>(it >> 4);
            it = (it & 0x7) == 0 ? 0 : static_cast<uint8_t>((it & 0xE0) | ((it << 1) & 0x1F));
        } else if (!wide && (hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
            it = static_cast<uint8_t>(hw & 0xFF);
        }
        if (mem && !skipped_base(op.rn)) out.push_back(op);
        at += wide ? 4 : 2;
    }
    bool load_seen = false, store_seen = false;
    uint16_t later = 0;  // written from out[i]'s instruction on
    size_t next = writes.size();
    for (size_t i = out.size(); i-- > first;) {
        MemOp& op = out[i];
        bool& seen = op.load ? load_seen : store_seen;
        op.last = !seen;
        seen = true;
        while (next > op.index) later |= writes[--next];
        const uint16_t uses = static_cast<uint16_t>(bit(op.rn) | (op.rm != 0xFF ? bit(op.rm) : 0));
        op.stable = (later & uses) == 0;
    }
    return index;
}

bool condition_holds(uint8_t cond, uint32_t apsr) {
    const bool n = (apsr >> 31) & 1, z = (apsr >> 30) & 1, c = (apsr >> 29) & 1, v = (apsr >> 28) & 1;
    bool r = true;
    switch (cond >> 1) {
        case 0: r = z; break;
        case 1: r = c; break;
        case 2: r = n; break;
        case 3: r = v; break;
        case 4: r = c && !z; break;
        case 5: r = n == v; break;
        case 6: r = !z && n == v; break;
        default: return true;  // 0xE, 0xF: always
    }
    return (cond & 1) != 0 ? !r : r;
}

}  // namespace sim::core
