// The three-wire link to the LED drivers: the bit step, the latch sequence and
// the two kinds of 769-bit driver section, written once for every sender.
//
// `Pins` supplies the two output-level operations as static members high() and
// low(); a sender instantiates the templates with the pin operations it may use
// (inline ones inside an image, the extern "C" ones in the separate object).
// Bits are computed one at a time from the caller's arrays while they are
// shifted; nothing is buffered and nothing is written back.
#pragma once

#include <cstdint>

#include "board/hw.h"

namespace board::link {

inline constexpr uint_fast8_t kPort = 3;
inline constexpr uint_fast16_t kData = 0x20;   // pin 5
inline constexpr uint_fast16_t kClock = 0x40;  // pin 6
inline constexpr uint_fast16_t kLatch = 0x80;  // pin 7

// The 8-bit code the driver demands in frame bits 767..760 of a control frame.
inline constexpr uint8_t kWriteCode = 0x96;

template <class Pins>
inline void bit_step(bool level) {
    if (level) {
        Pins::high(kPort, kData);
    } else {
        Pins::low(kPort, kData);
    }
    Pins::low(kPort, kClock);
    nop();
    Pins::high(kPort, kClock);
}

template <class Pins>
inline void latch() {
    Pins::low(kPort, kClock);
    Pins::high(kPort, kLatch);
    nop();
    Pins::low(kPort, kLatch);
}

// Select bit 0, then frame bit k = bit (k mod 16) of channel (k div 16), k = 767..0.
template <class Pins>
inline void grayscale_section(const int* temp) {
    bit_step<Pins>(false);
    for (int k = 767; k >= 0; --k) {
        const int mask = 1 << (k % 16);
        bit_step<Pins>((temp[k / 16] & mask) == mask);
    }
}

// Select bit 1, write code, 389 fill bits of 1, five function bits, then
// brightness (3 x 7 bits), maximum current (3 x 3 bits) and dot correction
// (48 x 7 bits), highest element and highest bit first.
template <class Pins>
inline void control_section(uint8_t t, unsigned char LSDVLT, unsigned char ESPWM,
                            unsigned char RFRESH, unsigned char TMGRST, unsigned char DSPRPT,
                            const unsigned char* BC_data, const unsigned char* MC_data,
                            const unsigned char* DC_data) {
    bit_step<Pins>(true);
    for (int k = 767; k >= 760; --k) {
        const uint8_t mask = static_cast<uint8_t>(1u << (k - 760));
        bit_step<Pins>((t & mask) == mask);
    }
    for (int k = 759; k >= 371; --k) {
        bit_step<Pins>(true);
    }
    bit_step<Pins>(LSDVLT != 0);
    bit_step<Pins>(ESPWM != 0);
    bit_step<Pins>(RFRESH != 0);
    bit_step<Pins>(TMGRST != 0);
    bit_step<Pins>(DSPRPT != 0);
    for (int k1 = 20; k1 >= 0; --k1) {
        const uint8_t mask = static_cast<uint8_t>(1u << (k1 % 7));
        bit_step<Pins>((BC_data[k1 / 7] & mask) == mask);
    }
    for (int k2 = 8; k2 >= 0; --k2) {
        const uint8_t mask = static_cast<uint8_t>(1u << (k2 % 3));
        bit_step<Pins>((MC_data[k2 / 3] & mask) == mask);
    }
    for (int k3 = 335; k3 >= 0; --k3) {
        const uint8_t mask = static_cast<uint8_t>(1u << (k3 % 7));
        bit_step<Pins>((DC_data[k3 / 7] & mask) == mask);
    }
}

}  // namespace board::link
