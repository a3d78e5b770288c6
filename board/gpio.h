// Pin I/O operations on the port register blocks.
//
// Ports 1..10 come in pairs sharing blocks of 16-bit registers (odd port in the
// low byte, even port in the high byte); 11 stands for port J, alone in its
// block. An even port's base is its block base + 1, so the register at offset
// r of port n is always at GPIO_PORT_TO_BASE[n] + r. Every step is one 16-bit
// read-modify-write with the mask applied unshifted. Nothing is checked.
#pragma once

#include <array>
#include <cstdint>

#include "board/hw.h"

extern "C" {

extern const uint32_t GPIO_PORT_TO_BASE[12];

void GPIO_setAsOutputPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins);
void GPIO_setAsInputPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins);
void GPIO_setOutputHighOnPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins);
void GPIO_setOutputLowOnPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins);
void GPIO_setAsPeripheralModuleFunctionOutputPin(uint_fast8_t selectedPort,
                                                 uint_fast16_t selectedPins,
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
    0x00000000u,  // no port 0
    0x40004C00u, 0x40004C01u,  // ports 1, 2
    0x40004C20u, 0x40004C21u,  // ports 3, 4
    0x40004C40u, 0x40004C41u,  // ports 5, 6
    0x40004C60u, 0x40004C61u,  // ports 7, 8
    0x40004C80u, 0x40004C81u,  // ports 9, 10
    0x40004D20u,               // port J
};

inline void set_bits(uint32_t reg, uint_fast16_t mask) {
    write16(reg, read16(reg) | mask);
}
inline void clear_bits(uint32_t reg, uint_fast16_t mask) {
    write16(reg, read16(reg) & (mask ^ 0xFFFFu));
}

// Inline forms of the two output-level operations for callers on the link's
// per-bit path; the extern "C" operations are these same steps.
inline void output_high(uint_fast8_t port, uint_fast16_t pins) {
    set_bits(kPortToBase[port] + kOUT, pins);
}
inline void output_low(uint_fast8_t port, uint_fast16_t pins) {
    clear_bits(kPortToBase[port] + kOUT, pins);
}

}  // namespace board::gpio
