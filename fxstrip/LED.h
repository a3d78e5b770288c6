// LED frame of the single driver: 16 RGB LEDs, channel 3n + k is colour k
// (0 red, 1 green, 2 blue) of LED n. Effects compose a frame in GSdata through
// LED_Set and send it with SendGSData(GSdata).
#pragma once

extern "C" {

extern int GSdata[48];  // grayscale values, low 16 bits sent
extern int Grey[256];   // gamma table: brightness level -> grayscale value

// Stores the three channel values of LED `Num` (0..15), unchecked.
void LED_Set(int Num, int GS_Red, int GS_Green, int GS_Blue);
}
