// Register access and the core's no-operation instruction: the one point where
// firmware touches the hardware directly. The target binding is inline volatile
// access at absolute addresses; the host binding (compile definition
// LEDFW_HOST) hands every access to the board model.
#pragma once

#include <cstdint>

namespace board {

#if defined(LEDFW_HOST)

uint16_t read16(uint32_t addr);
void write16(uint32_t addr, uint16_t value);
uint32_t read32(uint32_t addr);
void write32(uint32_t addr, uint32_t value);
void nop();

#else

// Fixed absolute addresses are the point of this seam, hence the casts.
// NOLINTBEGIN(performance-no-int-to-ptr)
inline uint16_t read16(uint32_t addr) {
    return *reinterpret_cast<volatile uint16_t*>(addr);
}
inline void write16(uint32_t addr, uint16_t value) {
    *reinterpret_cast<volatile uint16_t*>(addr) = value;
}
inline uint32_t read32(uint32_t addr) {
    return *reinterpret_cast<volatile uint32_t*>(addr);
}
inline void write32(uint32_t addr, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(addr) = value;
}
// NOLINTEND(performance-no-int-to-ptr)
inline void nop() { __asm volatile("nop"); }

#endif

}  // namespace board
