// What the fxstrip host library exposes to its tests: the image's globals and
// entry points (main is compiled as fxstrip_main on the host).
#pragma once

#include <cstdint>

#include "fxstrip/LED.h"
#include "fxstrip/Varnel.h"

extern "C" {
extern volatile uint8_t key_flag;
extern unsigned char DC_data_1[48];
extern unsigned char MC_data_1[3];
extern unsigned char BC_data_1[3];
void PORT1_IRQHandler(void);
}

int fxstrip_main();
