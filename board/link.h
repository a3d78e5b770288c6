// The three-wire link to the LED drivers: the bit step, the latch sequence and
// the two kinds of 769-bit driver section, written once for every sender.
//
// `Pins` supplies the output-level operations as static members: high() and
// low(), and level<pin>(), which drives one line to a given level with the
// same read-modify-write of the output register that high() or low() makes.
// A sender instantiates the templates with the pin operations it may use
// (inline ones inside an image, the extern "C" ones in the separate object).
// Bits are taken one at a time from the caller's arrays while they are
// shifted; nothing is buffered and nothing is written back.
//
// Every field is shifted by `field`, unrolled over its bits at compile time,
// so that the per-bit path holds only the bit test and the pin operations.
#pragma once

#include <cstdint>
#include <utility>

#include "board/hw.h"

namespace board::link {

inline constexpr uint_fast8_t kPort = 3;
inline constexpr uint_fast16_t kData = 0x20;   // pin 5
inline constexpr uint_fast16_t kClock = 0x40;  // pin 6
inline constexpr uint_fast16_t kLatch = 0x80;  // pin 7

// The 8-bit code the driver demands in frame bits 767..760 of a control frame.
inline constexpr uint8_t kWriteCode = 0x96;

// Data line to the bit's level (high for 1, low for 0), clock low, one
// no-operation, clock high: the driver takes the bit at the rising edge.
template <class Pins>
[[gnu::always_inline]] inline void bit_step(bool level) {
    Pins::template level<kData>(kPort, level);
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

// Bits width-1 down to 0 of `value`, the highest first: bit b is 1 when
// (value AND (1 << b)) equals (1 << b). One bit step per bit.
template <class Pins, int width>
[[gnu::always_inline]] inline void field(uint32_t value) {
    // The value is an argument, not a capture, so that it stays in a register.
    []<int... i>(uint32_t bits, std::integer_sequence<int, i...>) {
        (bit_step<Pins>((bits & (1u << (width - 1 - i))) != 0), ...);
    }
    (value, std::make_integer_sequence<int, width>{});
}

// Select bit 0, then frame bit k = bit (k mod 16) of channel (k div 16) for
// k = 767..0: channel 47 down to channel 0, each from bit 15 down to bit 0.
template <class Pins>
inline void grayscale_section(const int* temp) {
    bit_step<Pins>(false);
    for (int channel = 47; channel >= 0; --channel) {
        field<Pins, 16>(static_cast<uint32_t>(temp[channel]));
    }
}

// Select bit 1, write code, 389 fill bits of 1, five function bits, then
// brightness (3 x 7 bits), maximum current (3 x 3 bits) and dot correction
// (48 x 7 bits), highest element and highest bit first: element i bit b of
// brightness is frame bit 345 + 7i + b, of maximum current 336 + 3i + b, of
// dot correction 7i + b.
template <class Pins>
inline void control_section(uint8_t t, unsigned char LSDVLT, unsigned char ESPWM, unsigned char RFRESH,
                            unsigned char TMGRST, unsigned char DSPRPT, const unsigned char* BC_data,
                            const unsigned char* MC_data, const unsigned char* DC_data) {
    bit_step<Pins>(true);
    field<Pins, 8>(t);  // frame bits 767..760
#pragma GCC unroll 4
    for (int k = 759; k >= 371; --k) {
        bit_step<Pins>(true);
    }
    bit_step<Pins>(LSDVLT != 0);
    bit_step<Pins>(ESPWM != 0);
    bit_step<Pins>(RFRESH != 0);
    bit_step<Pins>(TMGRST != 0);
    bit_step<Pins>(DSPRPT != 0);
    for (int i = 2; i >= 0; --i) {
        field<Pins, 7>(BC_data[i]);
    }
    for (int i = 2; i >= 0; --i) {
        field<Pins, 3>(MC_data[i]);
    }
    for (int i = 47; i >= 0; --i) {
        field<Pins, 7>(DC_data[i]);
    }
}

}  // namespace board::link
