// LED frame of the single driver: 16 RGB LEDs, channel 3n + k is colour k
// (0 red, 1 green, 2 blue) of LED n. Effects compose a frame in GSdata through
// LED_Set and send it with SendGSData(GSdata).
//
// Each effect routine plays one complete cycle of its animation and returns;
// the selector of main calls it again while the selection stands.
#pragma once

extern "C" {

extern int GSdata[48];  // grayscale values, low 16 bits sent
extern int Grey[256];   // gamma table: brightness level -> grayscale value

// Stores the three channel values of LED `Num` (0..15), unchecked.
void LED_Set(int Num, int GS_Red, int GS_Green, int GS_Blue);

// Single-colour breathing: all 16 LEDs from level 0 up to 239 and back to 0,
// 480 frames; the red one holds 25,000,000 cycles between the two peak frames.
void breath_fresh_Red(void);
void breath_fresh_Green(void);
void breath_fresh_Blue(void);
void breath_fresh_Yellow(void);
void breath_fresh_Pink(void);
void breath_fresh_Teal(void);
void breath_fresh_White(void);

// Blue base at Grey[200]; green breathes 0..255..0, a 250,000-cycle hold, then
// red 0..255..0 and another hold: 1024 frames.
void breath_fresh_BreathingWithCorlorChanging(void);

// One lap of a chase: 16 frames, two groups eight LEDs apart moving one LED
// per frame around the ring, a fixed pause after every frame.
void ChasingEffect_Red(void);
void ChasingEffect_Green(void);
void ChasingEffect_Blue(void);
void ChasingEffect_Custom(void);

// Red fading chase: 16 steps forward brightening, 16 back dimming, 750,000
// cycles after every frame: 32 frames, dark first and last.
void ChasingEffectFade_Red(void);
}
