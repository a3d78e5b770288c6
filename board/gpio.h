// Pin I/O operations on the port register blocks.
//
// Ports 1..10 come in pairs sharing blocks of 16-bit registers (odd port in the
// low byte, even port in the high byte); 11 stands for port J, alone in its
// block. An even port's base is its block base + 1, so the register at offset
// r of port n is always at GPIO_PORT_TO_BASE[n] + r. Every step is one 16-bit
// read-modify-write with the mask applied unshifted. Nothing is checked.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "board/hw.h"

extern "C" {

extern const uint32_t GPIO_PORT_TO_BASE[12];

void GPIO_setAsOutputPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins);
void GPIO_setAsInputPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins);
void GPIO_setOutputHighOnPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins);
void GPIO_setOutputLowOnPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins);
void GPIO_setAsPeripheralModuleFunctionOutputPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins,
                                                 uint_fast8_t mode);
}

namespace board::gpio {

// Register offsets within a port's block.
inline constexpr uint32_t kIN = 0x00;
inline constexpr uint32_t kOUT = 0x02;
inline constexpr uint32_t kDIR = 0x04;
inline constexpr uint32_t kREN = 0x06;
inline constexpr uint32_t kDS = 0x08;
inline constexpr uint32_t kSEL0 = 0x0A;
inline constexpr uint32_t kSEL1 = 0x0C;

inline constexpr std::array<uint32_t, 12> kPortToBase = {
    0x00000000u,               // no port 0
    0x40004C00u, 0x40004C01u,  // ports 1, 2
    0x40004C20u, 0x40004C21u,  // ports 3, 4
    0x40004C40u, 0x40004C41u,  // ports 5, 6
    0x40004C60u, 0x40004C61u,  // ports 7, 8
    0x40004C80u, 0x40004C81u,  // ports 9, 10
    0x40004D20u,               // port J
};

inline void set_bits(uint32_t reg, uint_fast16_t mask) { write16(reg, read16(reg) | mask); }
// The value read has no bits above 15, so ANDing it with ~mask is ANDing it
// with the 16-bit complement of the mask (mask XOR 0xFFFF), in one instruction.
inline void clear_bits(uint32_t reg, uint_fast16_t mask) { write16(reg, read16(reg) & ~mask); }
// A register value seen as the bit of one pin and the bits below and above it
// (bit-fields are allocated from bit 0 up on both builds' targets).
template <unsigned pin>
struct PinBit {
    uint32_t below : pin;
    uint32_t level : 1;
    uint32_t above : 31 - pin;
};

// Sets the one bit of `mask` when `level` is true and clears it otherwise:
// the same read and the same value written as set_bits or clear_bits, the
// level inserted into the value read as a bit field (one instruction).
template <uint_fast16_t mask>
inline void put_bit(uint32_t reg, bool level) {
    static_assert(std::has_single_bit(mask) && mask > 1u && mask < 0x8000u, "one pin, not pin 0 or pin 15");
    using View = PinBit<static_cast<unsigned>(std::countr_zero(mask))>;
    auto value = std::bit_cast<View>(read16(reg));
    value.level = level ? 1u : 0u;
    write16(reg, std::bit_cast<uint32_t>(value));
}

// Inline forms of the two output-level operations for callers on the link's
// per-bit path; the extern "C" operations are these same steps.
inline void output_high(uint_fast8_t port, uint_fast16_t pins) { set_bits(kPortToBase[port] + kOUT, pins); }
inline void output_low(uint_fast8_t port, uint_fast16_t pins) { clear_bits(kPortToBase[port] + kOUT, pins); }
// output_high(port, pin) when `level` is true, output_low(port, pin) when not,
// for a single pin given by its mask.
template <uint_fast16_t pin>
inline void output_level(uint_fast8_t port, bool level) {
    put_bit<pin>(kPortToBase[port] + kOUT, level);
}

}  // namespace board::gpio
