/*
 * Sets up port pins and drives their levels, finding each register through one table of port
 * bases. Level calls touch only kOUT and set-up calls never do, so a level written first is what a
 * pin shows once it becomes a plain output.
 */
#include "board/gpio.h"

using namespace board::gpio;

extern "C" {

// Masks must stay within 0xFF: higher bits reach port 2's byte from port 1, and from port 2 at
// kOUT (0x40004C03) they reach port 1's kDIR byte at 0x40004C04.
const uint32_t GPIO_PORT_TO_BASE[12] = {
    kPortToBase[0], kPortToBase[1], kPortToBase[2], kPortToBase[3], kPortToBase[4],  kPortToBase[5],
    kPortToBase[6], kPortToBase[7], kPortToBase[8], kPortToBase[9], kPortToBase[10], kPortToBase[11],
};

void GPIO_setAsOutputPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins) {
    const uint32_t base = GPIO_PORT_TO_BASE[selectedPort];
    clear_bits(base + kSEL0, selectedPins);
    clear_bits(base + kSEL1, selectedPins);
    set_bits(base + kDIR, selectedPins);
}

void GPIO_setAsInputPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins) {
    const uint32_t base = GPIO_PORT_TO_BASE[selectedPort];
    clear_bits(base + kSEL0, selectedPins);
    clear_bits(base + kSEL1, selectedPins);
    clear_bits(base + kDIR, selectedPins);
    clear_bits(base + kREN, selectedPins);
}

void GPIO_setOutputHighOnPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins) {
    set_bits(GPIO_PORT_TO_BASE[selectedPort] + kOUT, selectedPins);
}

void GPIO_setOutputLowOnPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins) {
    clear_bits(GPIO_PORT_TO_BASE[selectedPort] + kOUT, selectedPins);
}

void GPIO_setAsPeripheralModuleFunctionOutputPin(uint_fast8_t selectedPort, uint_fast16_t selectedPins,
                                                 uint_fast8_t mode) {
    const uint32_t baseAddress = GPIO_PORT_TO_BASE[selectedPort];
    set_bits(baseAddress + kDIR, selectedPins);
    // The mode's two bits are kSEL1 then kSEL0, so mode 2 clears kSEL0 and sets kSEL1.
    switch (mode) {
        case 1:
            set_bits(baseAddress + kSEL0, selectedPins);
            clear_bits(baseAddress + kSEL1, selectedPins);
            break;
        case 2:
            clear_bits(baseAddress + kSEL0, selectedPins);
            set_bits(baseAddress + kSEL1, selectedPins);
            break;
        case 3:
            set_bits(baseAddress + kSEL0, selectedPins);
            set_bits(baseAddress + kSEL1, selectedPins);
            break;
        // Mode 0 or above 3 keeps the previous select bits, though the direction is already
        // output.
        default: break;
    }
}

}  // extern "C"
