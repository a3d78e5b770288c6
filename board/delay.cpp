// Target binding of the cycle delay: the core's cycle counter.
#include "board/delay.h"

#include "board/hw.h"

namespace board {
namespace {
constexpr uint32_t kDEMCR = 0xE000EDFCu;
constexpr uint32_t kDEMCR_TRCENA = 1u << 24;
constexpr uint32_t kDWT_CTRL = 0xE0001000u;
constexpr uint32_t kDWT_CTRL_CYCCNTENA = 1u << 0;
constexpr uint32_t kDWT_CYCCNT = 0xE0001004u;
}  // namespace

void delay_cycles(uint32_t cycles) {
    // Enabling is idempotent, so the helper needs no set-up by its callers.
    write32(kDEMCR, read32(kDEMCR) | kDEMCR_TRCENA);
    write32(kDWT_CTRL, read32(kDWT_CTRL) | kDWT_CTRL_CYCCNTENA);
    const uint32_t start = read32(kDWT_CYCCNT);
    while (read32(kDWT_CYCCNT) - start < cycles) {}
}

}  // namespace board
