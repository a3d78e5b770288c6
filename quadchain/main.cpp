// The four-driver application: board set-up, the chained control frame twice
// with per-driver brightness, one chained grayscale frame with a fixed test
// pattern, then return to the start-up code.
#include <cstdint>

#include "board/gpio.h"
#include "board/rom.h"
#include "quadchain/Varnel.h"

extern "C" {

// Grayscale buffers, one per driver (channel 3n + k: colour k of LED n).
// LED 0 is red on driver 1, green on driver 2 and blue on driver 3; every
// other LED of the four drivers is white at full scale.
int GSdata1[48] = {
    65535, 0,     0,     65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
};
int GSdata2[48] = {
    0,     65535, 0,     65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
};
int GSdata3[48] = {
    0,     0,     65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
};
int GSdata4[48] = {
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
    65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535,
};

// Settings of drivers 1 to 4: dot correction 127 and maximum current 3 on all
// four; global brightness rises by 16 per driver from 15 to 63.
unsigned char DC_data_1[48] = {
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
};
unsigned char DC_data_2[48] = {
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
};
unsigned char DC_data_3[48] = {
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
};
unsigned char DC_data_4[48] = {
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
};
unsigned char MC_data_1[3] = {3, 3, 3};
unsigned char MC_data_2[3] = {3, 3, 3};
unsigned char MC_data_3[3] = {3, 3, 3};
unsigned char MC_data_4[3] = {3, 3, 3};
unsigned char BC_data_1[3] = {15, 15, 15};
unsigned char BC_data_2[3] = {31, 31, 31};
unsigned char BC_data_3[3] = {47, 47, 47};
unsigned char BC_data_4[3] = {63, 63, 63};

}  // extern "C"

namespace {

constexpr uint32_t kTable25 = 25;
constexpr uint32_t kTable5 = 5;

// Function bits of every driver: LSDVLT, ESPWM, RFRESH, TMGRST, DSPRPT.
constexpr unsigned char kLSDVLT = 1, kESPWM = 0, kRFRESH = 1, kTMGRST = 1, kDSPRPT = 1;

void send_settings() {
    SendControlData(kLSDVLT, kESPWM, kRFRESH, kTMGRST, kDSPRPT, BC_data_1, MC_data_1, DC_data_1, kLSDVLT,
                    kESPWM, kRFRESH, kTMGRST, kDSPRPT, BC_data_2, MC_data_2, DC_data_2, kLSDVLT, kESPWM,
                    kRFRESH, kTMGRST, kDSPRPT, BC_data_3, MC_data_3, DC_data_3, kLSDVLT, kESPWM, kRFRESH,
                    kTMGRST, kDSPRPT, BC_data_4, MC_data_4, DC_data_4);
}

}  // namespace

int main() {
    // Platform set-up through the ROM services; what they do inside is the platform's.
    board::rom_call(kTable25, 0);
    board::rom_call(kTable5, 0, 2, 4, 0);
    GPIO_setAsOutputPin(3, 0xE0);                             // the three link lines,
    GPIO_setOutputLowOnPin(3, 0xE0);                          // idle low before the first frame
    GPIO_setAsInputPin(5, 0x04);                              // port 5 pin 2: an input, unread
    GPIO_setAsPeripheralModuleFunctionOutputPin(4, 0x0C, 1);  // the grayscale clock outputs
    send_settings();                                          // one chained control frame,
    send_settings();                                          // and the same frame again
    SendGSData(GSdata1, GSdata2, GSdata3, GSdata4);           // the test pattern, once
    return 0;
}
