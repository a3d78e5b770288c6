// System bring-up before any global is initialised: floating-point access,
// watchdog stopped, SRAM banks, clock system, flash read buffering.
#pragma once

extern "C" void SystemInit(void);
