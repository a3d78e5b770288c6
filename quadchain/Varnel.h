// Link to four daisy-chained LED drivers: one chain frame of four 769-bit
// sections (driver 4's first, driver 1's last) under a single latch.
// Also built as a separate linkable object; the image that links it supplies
// GPIO_setOutputHighOnPin and GPIO_setOutputLowOnPin.
#pragma once

extern "C" {

void SendGSData(int* GSdata1, int* GSdata2, int* GSdata3, int* GSdata4);

void SendControlData(unsigned char LSDVLT1, unsigned char ESPWM1, unsigned char RFRESH1,
                     unsigned char TMGRST1, unsigned char DSPRPT1, unsigned char* BC_data1,
                     unsigned char* MC_data1, unsigned char* DC_data1, unsigned char LSDVLT2,
                     unsigned char ESPWM2, unsigned char RFRESH2, unsigned char TMGRST2,
                     unsigned char DSPRPT2, unsigned char* BC_data2, unsigned char* MC_data2,
                     unsigned char* DC_data2, unsigned char LSDVLT3, unsigned char ESPWM3,
                     unsigned char RFRESH3, unsigned char TMGRST3, unsigned char DSPRPT3,
                     unsigned char* BC_data3, unsigned char* MC_data3, unsigned char* DC_data3,
                     unsigned char LSDVLT4, unsigned char ESPWM4, unsigned char RFRESH4,
                     unsigned char TMGRST4, unsigned char DSPRPT4, unsigned char* BC_data4,
                     unsigned char* MC_data4, unsigned char* DC_data4);
}
