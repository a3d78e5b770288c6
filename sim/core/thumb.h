// Reading Thumb-2 code: halfwords from a block's bytes, the 32-bit
// instruction test, the special register numbers and the engine's ids of the
// general registers. Shared by the loads-and-stores decoder, the core's own
// blocks and the block hook.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim::core::thumb {

constexpr uint8_t kSp = 13, kLr = 14, kPc = 15;

// The little-endian halfword at `at`, 0 past the end of the code.
inline uint16_t halfword(std::span<const uint8_t> code, size_t at) {
    return at + 1 < code.size() ? static_cast<uint16_t>(code[at] | (code[at + 1] << 8)) : uint16_t{0};
}

// Does an instruction starting with this halfword take two (32-bit)?
constexpr bool is_wide(uint16_t first) { return (first >> 11) >= 0x1D; }

// The engine's id of register r (0..15).
constexpr int reg_id(unsigned r) {
    return r <= 12    ? UC_ARM_REG_R0 + static_cast<int>(r)
           : r == kSp ? UC_ARM_REG_SP
           : r == kLr ? UC_ARM_REG_LR
                      : UC_ARM_REG_PC;
}

}  // namespace sim::core::thumb
