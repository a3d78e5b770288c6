// The single-driver application: board set-up, two control frames, then the
// effect selector for ever. The port-1 interrupt (button on pin 1) advances
// the selector; the loop reads it between effects.
#include <array>
#include <cstdint>

#include "board/gpio.h"
#include "board/rom.h"
#include "fxstrip/LED.h"
#include "fxstrip/Varnel.h"

extern "C" {

// Effect selector: 0 idle, 1..13 an effect. Written only by the interrupt
// handler, read afresh by the selector loop on every pass.
volatile uint8_t key_flag;

// Control settings of the driver.
unsigned char DC_data_1[48] = {
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
    127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
};
unsigned char MC_data_1[3] = {3, 3, 3};
unsigned char BC_data_1[3] = {1, 1, 1};

void PORT1_IRQHandler(void);

}  // extern "C"

namespace {

using Effect = void (*)(void);

constexpr uint8_t kEffects = 13;

// Selector value -> effect routine; entry 0 (idle) is never called.
constexpr std::array<Effect, kEffects + 1> kSelector = {
    nullptr,
    breath_fresh_Red,                          // 1
    breath_fresh_Green,                        // 2
    breath_fresh_Blue,                         // 3
    breath_fresh_Yellow,                       // 4
    breath_fresh_Pink,                         // 5
    breath_fresh_Teal,                         // 6
    breath_fresh_White,                        // 7
    ChasingEffect_Red,                         // 8
    ChasingEffect_Green,                       // 9
    ChasingEffect_Blue,                        // 10
    ChasingEffectFade_Red,                     // 11
    ChasingEffect_Custom,                      // 12
    breath_fresh_BreathingWithCorlorChanging,  // 13
};

// Button: port 1, pin 1; its interrupt has vector-table index 51.
constexpr uint32_t kButtonPort = 1;
constexpr uint32_t kButtonPin = 0x02;
constexpr uint32_t kButtonVector = 51;

// ROM service tables and slots used by the application.
constexpr uint32_t kTable25 = 25;
constexpr uint32_t kTable5 = 5;
constexpr uint32_t kPortIrqTable = 9;
constexpr uint32_t kPortIrqSlotInput = 5;  // with slot 10: button input, interrupt on
constexpr uint32_t kPortIrqSlotEnable = 10;
constexpr uint32_t kPortIrqSlotClearFlags = 13;  // (port, mask): clears interrupt flags
constexpr uint32_t kPortIrqSlotPending = 15;     // (port): pending interrupt flags
constexpr uint32_t kIrqTable = 11;
constexpr uint32_t kIrqSlotMasterEnable = 0;
constexpr uint32_t kIrqSlotEnableVector = 6;
constexpr uint32_t kTable20 = 20;

// Function bits of the control frame: LSDVLT, ESPWM, RFRESH, TMGRST, DSPRPT.
constexpr unsigned char kLSDVLT = 1, kESPWM = 0, kRFRESH = 1, kTMGRST = 1, kDSPRPT = 1;

}  // namespace

int main() {
    // Platform set-up through the ROM services; what they do inside is the platform's.
    // Together they keep the watchdog stopped, run the processor at its one clock and
    // start the drivers' grayscale clock.
    board::rom_call(kTable25, 0);
    board::rom_call(kTable5, 0, 2, 4, 0);
    board::rom_call(kTable5, 0, 1, 4, 0);
    board::rom_call(kTable5, 0, 4, 3, 0x10000000u);
    board::rom_call(kTable5, 0, 8, 3, 0x20000000u);
    board::rom_call(kTable5, 0, 0x10000000u, 2, 0);

    // The button: an input whose pin interrupt is on, its flag cleared, its vector
    // enabled at the interrupt controller.
    board::rom_call(kPortIrqTable, kPortIrqSlotInput, kButtonPort, kButtonPin);
    board::rom_call(kPortIrqTable, kPortIrqSlotClearFlags, kButtonPort, kButtonPin);
    board::rom_call(kPortIrqTable, kPortIrqSlotEnable, kButtonPort, kButtonPin);
    board::rom_call(kIrqTable, kIrqSlotEnableVector, kButtonVector);
    board::rom_call(kTable20, 5, 2);
    board::rom_call(kIrqTable, kIrqSlotMasterEnable);  // interrupts on

    GPIO_setAsOutputPin(1, 0x01);  // port 1 pin 0: an output, low
    GPIO_setOutputLowOnPin(1, 0x01);
    GPIO_setAsOutputPin(2, 0x07);  // port 2 pins 0..2: outputs, low
    GPIO_setOutputLowOnPin(2, 0x07);
    GPIO_setAsOutputPin(3, 0xE0);                             // the three link lines,
    GPIO_setOutputLowOnPin(3, 0xE0);                          // idle low before the first frame
    GPIO_setAsInputPin(5, 0x04);                              // port 5 pin 2: an input, unread
    GPIO_setAsPeripheralModuleFunctionOutputPin(4, 0x0C, 1);  // the grayscale clock outputs

    // The driver's settings, sent twice: two identical control frames.
    SendControlData(kLSDVLT, kESPWM, kRFRESH, kTMGRST, kDSPRPT, BC_data_1, MC_data_1, DC_data_1);
    SendControlData(kLSDVLT, kESPWM, kRFRESH, kTMGRST, kDSPRPT, BC_data_1, MC_data_1, DC_data_1);

    for (;;) {
        const uint8_t selected = key_flag;
        if (selected >= 1 && selected <= kEffects) {
            kSelector[selected]();
        }
    }
}

extern "C" void PORT1_IRQHandler(void) {
    const uint32_t status = board::rom_call(kPortIrqTable, kPortIrqSlotPending, kButtonPort);
    board::rom_call(kPortIrqTable, kPortIrqSlotClearFlags, kButtonPort, status);
    key_flag = static_cast<uint8_t>(key_flag + 1);
    if (key_flag == kEffects + 1) {
        key_flag = 0;
    }
}
