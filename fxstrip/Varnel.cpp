// Single-driver forms of the link. Inside the image the output-level pin
// operations are reached inline: the same register steps, without the calls.
#include "fxstrip/Varnel.h"

#include "board/gpio.h"
#include "board/link.h"

namespace {
struct InlinePins {
    static void high(uint_fast8_t port, uint_fast16_t pins) { board::gpio::output_high(port, pins); }
    static void low(uint_fast8_t port, uint_fast16_t pins) { board::gpio::output_low(port, pins); }
    template <uint_fast16_t pin>
    static void level(uint_fast8_t port, bool high) {
        board::gpio::output_level<pin>(port, high);
    }
};
}  // namespace

extern "C" void SendGSData(int* temp) {
    board::link::grayscale_section<InlinePins>(temp);
    board::link::latch<InlinePins>();
}

extern "C" void SendControlData(unsigned char LSDVLT, unsigned char ESPWM, unsigned char RFRESH,
                                unsigned char TMGRST, unsigned char DSPRPT, unsigned char* BC_data,
                                unsigned char* MC_data, unsigned char* DC_data) {
    const uint8_t t = board::link::kWriteCode;
    board::link::control_section<InlinePins>(t, LSDVLT, ESPWM, RFRESH, TMGRST, DSPRPT, BC_data, MC_data,
                                             DC_data);
    board::link::latch<InlinePins>();
}
