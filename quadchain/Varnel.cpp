// Four-driver forms of the link. This module is also the separate linkable
// object: its only outside references are the two output-level pin operations.
#include "quadchain/Varnel.h"

#include "board/gpio.h"
#include "board/link.h"

namespace {
struct ImagePins {
    static void high(uint_fast8_t port, uint_fast16_t pins) { GPIO_setOutputHighOnPin(port, pins); }
    static void low(uint_fast8_t port, uint_fast16_t pins) { GPIO_setOutputLowOnPin(port, pins); }
};
}  // namespace

extern "C" void SendGSData(int* GSdata1, int* GSdata2, int* GSdata3, int* GSdata4) {
    board::link::grayscale_section<ImagePins>(GSdata4);
    board::link::grayscale_section<ImagePins>(GSdata3);
    board::link::grayscale_section<ImagePins>(GSdata2);
    board::link::grayscale_section<ImagePins>(GSdata1);
    board::link::latch<ImagePins>();
}

extern "C" void SendControlData(unsigned char LSDVLT1, unsigned char ESPWM1, unsigned char RFRESH1,
                                unsigned char TMGRST1, unsigned char DSPRPT1,
                                unsigned char* BC_data1, unsigned char* MC_data1,
                                unsigned char* DC_data1, unsigned char LSDVLT2,
                                unsigned char ESPWM2, unsigned char RFRESH2,
                                unsigned char TMGRST2, unsigned char DSPRPT2,
                                unsigned char* BC_data2, unsigned char* MC_data2,
                                unsigned char* DC_data2, unsigned char LSDVLT3,
                                unsigned char ESPWM3, unsigned char RFRESH3,
                                unsigned char TMGRST3, unsigned char DSPRPT3,
                                unsigned char* BC_data3, unsigned char* MC_data3,
                                unsigned char* DC_data3, unsigned char LSDVLT4,
                                unsigned char ESPWM4, unsigned char RFRESH4,
                                unsigned char TMGRST4, unsigned char DSPRPT4,
                                unsigned char* BC_data4, unsigned char* MC_data4,
                                unsigned char* DC_data4) {
    using board::link::control_section;
    const uint8_t t = board::link::kWriteCode;
    control_section<ImagePins>(t, LSDVLT4, ESPWM4, RFRESH4, TMGRST4, DSPRPT4, BC_data4, MC_data4,
                               DC_data4);
    control_section<ImagePins>(t, LSDVLT3, ESPWM3, RFRESH3, TMGRST3, DSPRPT3, BC_data3, MC_data3,
                               DC_data3);
    control_section<ImagePins>(t, LSDVLT2, ESPWM2, RFRESH2, TMGRST2, DSPRPT2, BC_data2, MC_data2,
                               DC_data2);
    control_section<ImagePins>(t, LSDVLT1, ESPWM1, RFRESH1, TMGRST1, DSPRPT1, BC_data1, MC_data1,
                               DC_data1);
    board::link::latch<ImagePins>();
}
