// Four-driver forms of the link. This module is also the separate linkable
// object: its only outside references are the two output-level pin operations.
#include "quadchain/Varnel.h"

#include "board/gpio.h"
#include "board/link.h"

namespace {
// Hands the pin calls to the board::link templates as a type, not an object: all members are
// static, so nothing has to be constructed or kept alive, and port and pin mask go through
// unchanged.
struct ImagePins {
    static void high(uint_fast8_t port, uint_fast16_t pins) { GPIO_setOutputHighOnPin(port, pins); }
    static void low(uint_fast8_t port, uint_fast16_t pins) { GPIO_setOutputLowOnPin(port, pins); }
    // The pin is a template argument, so it is fixed at compile time while the level is chosen at
    // run time; each call makes exactly one of the two output calls.
    template <uint_fast16_t pin>
    static void level(uint_fast8_t port, bool high) {
        if (high) {
            GPIO_setOutputHighOnPin(port, pin);
        } else {
            GPIO_setOutputLowOnPin(port, pin);
        }
    }
};

// One section of the chain frame: each written out once and called for all
// four drivers, so the unrolled bit steps are in the object only once.
[[gnu::noinline]] void grayscale_section(const int* temp) { board::link::grayscale_section<ImagePins>(temp); }
[[gnu::noinline]] void control_section(uint8_t t, unsigned char LSDVLT, unsigned char ESPWM,
                                       unsigned char RFRESH, unsigned char TMGRST, unsigned char DSPRPT,
                                       const unsigned char* BC_data, const unsigned char* MC_data,
                                       const unsigned char* DC_data) {
    // The flags share one type, as do the three data pointers, so two swapped arguments would
    // still compile; keep the order the same here and at the four call sites.
    board::link::control_section<ImagePins>(t, LSDVLT, ESPWM, RFRESH, TMGRST, DSPRPT, BC_data, MC_data,
                                            DC_data);
}
}  // namespace

// In a daisy chain the bits shifted out first travel furthest, so driver 4's section goes first
// and driver 1's last. The four sections make 4 x 769 = 3076 bits.
extern "C" void SendGSData(int* GSdata1, int* GSdata2, int* GSdata3, int* GSdata4) {
    grayscale_section(GSdata4);
    grayscale_section(GSdata3);
    grayscale_section(GSdata2);
    grayscale_section(GSdata1);
    // The latch comes once, after the last section; an earlier one would take over a chain that is
    // only partly shifted.
    board::link::latch<ImagePins>();
}

extern "C" void SendControlData(unsigned char LSDVLT1, unsigned char ESPWM1, unsigned char RFRESH1,
                                unsigned char TMGRST1, unsigned char DSPRPT1, unsigned char* BC_data1,
                                unsigned char* MC_data1, unsigned char* DC_data1, unsigned char LSDVLT2,
                                unsigned char ESPWM2, unsigned char RFRESH2, unsigned char TMGRST2,
                                unsigned char DSPRPT2, unsigned char* BC_data2, unsigned char* MC_data2,
                                unsigned char* DC_data2, unsigned char LSDVLT3, unsigned char ESPWM3,
                                unsigned char RFRESH3, unsigned char TMGRST3, unsigned char DSPRPT3,
                                unsigned char* BC_data3, unsigned char* MC_data3, unsigned char* DC_data3,
                                unsigned char LSDVLT4, unsigned char ESPWM4, unsigned char RFRESH4,
                                unsigned char TMGRST4, unsigned char DSPRPT4, unsigned char* BC_data4,
                                unsigned char* MC_data4, unsigned char* DC_data4) {
    const uint8_t t = board::link::kWriteCode;
    // Same far-end-first order as in SendGSData, with the arguments of each driver kept together;
    // all four sections carry the same write code.
    control_section(t, LSDVLT4, ESPWM4, RFRESH4, TMGRST4, DSPRPT4, BC_data4, MC_data4, DC_data4);
    control_section(t, LSDVLT3, ESPWM3, RFRESH3, TMGRST3, DSPRPT3, BC_data3, MC_data3, DC_data3);
    control_section(t, LSDVLT2, ESPWM2, RFRESH2, TMGRST2, DSPRPT2, BC_data2, MC_data2, DC_data2);
    control_section(t, LSDVLT1, ESPWM1, RFRESH1, TMGRST1, DSPRPT1, BC_data1, MC_data1, DC_data1);
    board::link::latch<ImagePins>();
}
