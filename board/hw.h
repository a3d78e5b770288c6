// Register access and the core's no-operation instruction: the one point where
// firmware touches the hardware directly. A 16-bit read returns the halfword
// zero-extended; a 16-bit write stores bits 15..0 of its value. The target binding is inline volatile
// access at absolute addresses; the host binding (compile definition
// LEDFW_HOST) hands every access to the board model.
#pragma once

#include <cstdint>

namespace board {

#if defined(LEDFW_HOST)

uint32_t read16(uint32_t addr);               // the halfword, zero-extended
void write16(uint32_t addr, uint32_t value);  // stores bits 15..0
uint32_t read32(uint32_t addr);
void write32(uint32_t addr, uint32_t value);
void nop();

#else

// Fixed absolute addresses are the point of this seam, hence the casts.
// NOLINTBEGIN(performance-no-int-to-ptr)

// The 16-bit accesses are written as the load and store instructions
// themselves: the compiler otherwise zero-extends every value it loads from or
// stores to a volatile halfword again, which costs the link's per-bit path an
// instruction per pin operation. Each is still exactly one access of the
// register, in program order with every other access (asm volatile).
inline uint32_t read16(uint32_t addr) {
    uint32_t value;
    __asm volatile("ldrh %0, %1" : "=r"(value) : "m"(*reinterpret_cast<volatile uint16_t*>(addr)));
    return value;
}
inline void write16(uint32_t addr, uint32_t value) {
    __asm volatile("strh %1, %0" : "=m"(*reinterpret_cast<volatile uint16_t*>(addr)) : "r"(value));
}
inline uint32_t read32(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }
inline void write32(uint32_t addr, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(addr) = value; }
// NOLINTEND(performance-no-int-to-ptr)
inline void nop() { __asm volatile("nop"); }

#endif

}  // namespace board
