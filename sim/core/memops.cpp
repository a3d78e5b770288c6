// Thumb-2 loads and stores of a block: which instruction, which direction,
// how its effective address is formed, under which condition.
#include "sim/core/memops.h"

#include <bit>

namespace sim {

namespace {

constexpr uint8_t kSp = 13, kPc = 15;

bool is_wide(uint16_t hw) { return (hw >> 11) >= 0x1D; }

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

}  // namespace

uint32_t decode_memops(std::span<const uint8_t> code, std::vector<MemOp>& out) {
    auto half = [&](size_t at) {
        return at + 1 < code.size() ? static_cast<uint16_t>(code[at] | (code[at + 1] << 8)) : uint16_t{0};
    };
    uint32_t index = 0;
    uint8_t it = 0;  // ITSTATE: condition in bits 7..4 while bits 3..0 are not 0
    for (size_t at = 0; at + 1 < code.size(); ++index) {
        const uint16_t hw = half(at);
        const bool wide = is_wide(hw);
        MemOp op;
        op.index = static_cast<uint16_t>(index);
        const bool mem = wide ? decode_wide(hw, half(at + 2), op) : decode_narrow(hw, op);
        if ((it & 0xF) != 0) {
            op.cond = static_cast<uint8_t>(it >> 4);
            it = (it & 0x7) == 0 ? 0 : static_cast<uint8_t>((it & 0xE0) | ((it << 1) & 0x1F));
        } else if (!wide && (hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
            it = static_cast<uint8_t>(hw & 0xFF);
        }
        if (mem && !skipped_base(op.rn)) out.push_back(op);
        at += wide ? 4 : 2;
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

}  // namespace sim
