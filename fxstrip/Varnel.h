// Link to the single LED driver: one 769-bit frame per call, then the latch.
#pragma once

extern "C" {

// Sends the 48 channel values of `temp` (low 16 bits each, channel 47 first).
void SendGSData(int* temp);

// Sends one control frame: five function bits (zero / non-zero), brightness
// BC_data[3] (7 bits each), maximum current MC_data[3] (3 bits each) and dot
// correction DC_data[48] (7 bits each).
void SendControlData(unsigned char LSDVLT, unsigned char ESPWM, unsigned char RFRESH, unsigned char TMGRST,
                     unsigned char DSPRPT, unsigned char* BC_data, unsigned char* MC_data,
                     unsigned char* DC_data);
}
