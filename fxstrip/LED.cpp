// The LED frame buffer, its setter, the gamma table and the effect routines.
#include "fxstrip/LED.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "board/delay.h"
#include "fxstrip/Varnel.h"

extern "C" {

int GSdata[48];

// Grey[k] = 65535 * (k / 255)^2.8, rounded to the nearest integer.
int Grey[256] = {
    0,     0,     0,     0,     1,     1,     2,     3,      // 0
    4,     6,     8,     10,    13,    16,    19,    24,     // 8
    28,    33,    39,    46,    53,    60,    69,    78,     // 16
    88,    98,    110,   122,   135,   149,   164,   179,    // 24
    196,   214,   232,   252,   273,   295,   317,   341,    // 32
    366,   393,   420,   449,   478,   510,   542,   575,    // 40
    610,   647,   684,   723,   764,   806,   849,   894,    // 48
    940,   988,   1037,  1088,  1140,  1194,  1250,  1307,   // 56
    1366,  1427,  1489,  1553,  1619,  1686,  1756,  1827,   // 64
    1900,  1975,  2051,  2130,  2210,  2293,  2377,  2463,   // 72
    2552,  2642,  2734,  2829,  2925,  3024,  3124,  3227,   // 80
    3332,  3439,  3548,  3660,  3774,  3890,  4008,  4128,   // 88
    4251,  4376,  4504,  4634,  4766,  4901,  5038,  5177,   // 96
    5319,  5464,  5611,  5760,  5912,  6067,  6224,  6384,   // 104
    6546,  6711,  6879,  7049,  7222,  7397,  7576,  7757,   // 112
    7941,  8128,  8317,  8509,  8704,  8902,  9103,  9307,   // 120
    9514,  9723,  9936,  10151, 10370, 10591, 10816, 11043,  // 128
    11274, 11507, 11744, 11984, 12227, 12473, 12722, 12975,  // 136
    13230, 13489, 13751, 14017, 14285, 14557, 14833, 15111,  // 144
    15393, 15678, 15967, 16259, 16554, 16853, 17155, 17461,  // 152
    17770, 18083, 18399, 18719, 19042, 19369, 19700, 20034,  // 160
    20372, 20713, 21058, 21407, 21759, 22115, 22475, 22838,  // 168
    23206, 23577, 23952, 24330, 24713, 25099, 25489, 25884,  // 176
    26282, 26683, 27089, 27499, 27913, 28330, 28752, 29178,  // 184
    29608, 30041, 30479, 30921, 31367, 31818, 32272, 32730,  // 192
    33193, 33660, 34131, 34606, 35085, 35569, 36057, 36549,  // 200
    37046, 37547, 38052, 38561, 39075, 39593, 40116, 40643,  // 208
    41175, 41711, 42251, 42796, 43346, 43899, 44458, 45021,  // 216
    45588, 46161, 46737, 47319, 47905, 48495, 49091, 49691,  // 224
    50295, 50905, 51519, 52138, 52761, 53390, 54023, 54661,  // 232
    55303, 55951, 56604, 57261, 57923, 58590, 59262, 59939,  // 240
    60621, 61308, 62000, 62697, 63399, 64106, 64818, 65535,  // 248
};

void LED_Set(int Num, int GS_Red, int GS_Green, int GS_Blue) {
    GSdata[3 * Num] = GS_Red;
    GSdata[3 * Num + 1] = GS_Green;
    GSdata[3 * Num + 2] = GS_Blue;
}

}  // extern "C"

namespace {

constexpr int kLeds = 16;

// ---- Breathing -----------------------------------------------------------

// Which channels follow the brightness level; the others carry 0.
struct Lit {
    bool red, green, blue;
};

constexpr int kBreathPeak = 239;               // levels 0..239, never 240..255
constexpr uint32_t kRedPeakHold = 25'000'000;  // cycles, red member only

// One frame step: every LED gets Grey[i] on its lit channels, then the frame goes out.
void breath_step(Lit lit, int i) {
    for (int j = 0; j < kLeds; ++j) {
        LED_Set(j, lit.red ? Grey[i] : 0, lit.green ? Grey[i] : 0, lit.blue ? Grey[i] : 0);
    }
    SendGSData(GSdata);
}

// Rise 0..239, optional hold at the peak, fall 239..0.
void breath_cycle(Lit lit, uint32_t hold) {
    for (int i = 0; i < kBreathPeak + 1; ++i) {
        breath_step(lit, i);
    }
    if (hold != 0) {
        board::delay_cycles(hold);
    }
    for (int i = kBreathPeak; i >= 0; --i) {
        breath_step(lit, i);
    }
}

// ---- Colour-changing breathing --------------------------------------------

constexpr int kBlueBaseLevel = 200;
constexpr uint32_t kColourHold = 250'000;  // cycles, after each fall

// The blue base is read from the gamma table at every LED_Set.
void colour_step(bool red_phase, int i) {
    for (int j = 0; j < kLeds; ++j) {
        LED_Set(j, red_phase ? Grey[i] : 0, red_phase ? 0 : Grey[i], Grey[kBlueBaseLevel]);
    }
    SendGSData(GSdata);
}

void colour_swing(bool red_phase) {
    for (int i = 0; i <= 255; ++i) {
        colour_step(red_phase, i);
    }
    for (int i = 255; i >= 0; --i) {
        colour_step(red_phase, i);
    }
    board::delay_cycles(kColourHold);
}

// ---- Chases -----------------------------------------------------------------

struct Rgb {
    int red, green, blue;
};
using Pattern = std::array<Rgb, kLeds>;  // colour of offset k = 0..15

// Offsets 0..2 and 8..10 carry the two groups of a single-colour chase,
// dimmest first, the head last.
constexpr Pattern single_colour(int colour) {
    constexpr std::array<int, 3> group = {5000, 10000, 30000};
    Pattern p{};
    for (std::size_t start : {0u, 8u}) {
        for (std::size_t j = 0; j < group.size(); ++j) {
            const int v = group[j];
            p[start + j] = Rgb{colour == 0 ? v : 0, colour == 1 ? v : 0, colour == 2 ? v : 0};
        }
    }
    return p;
}

constexpr Pattern kChaseRed = single_colour(0);
constexpr Pattern kChaseGreen = single_colour(1);
constexpr Pattern kChaseBlue = single_colour(2);

// A yellow group, an orange group and a blue background.
constexpr Pattern kChaseCustom = {{
    {10340, 10340, 0},      // 0
    {11300, 11300, 0},      // 1
    {13380, 13380, 0},      // 2
    {0, 0, 20000},          // 3
    {0, 0, 20000},          // 4
    {0, 0, 20000},          // 5
    {0, 0, 20000},          // 6
    {0, 0, 20000},          // 7
    {10340, 5120, 2560},    // 8
    {20480, 10240, 5120},   // 9
    {40950, 20480, 10240},  // 10
    {0, 0, 20000},          // 11
    {0, 0, 20000},          // 12
    {0, 0, 20000},          // 13
    {0, 0, 20000},          // 14
    {0, 0, 20000},          // 15
}};

constexpr uint32_t kChasePause = 1'000'000;        // cycles after each frame
constexpr uint32_t kChaseCustomPause = 1'250'000;  // cycles after each frame

// One lap: in step i offset k belongs to LED (i + k) mod 16.
void chase_lap(const Pattern& pattern, uint32_t pause) {
    int i = 0;
    while (i < kLeds) {
        for (int k = 0; k < kLeds; ++k) {
            const Rgb& c = pattern[static_cast<std::size_t>(k)];
            LED_Set((i + k) % kLeds, c.red, c.green, c.blue);
        }
        SendGSData(GSdata);
        board::delay_cycles(pause);
        ++i;
    }
}

// ---- Fading chase -----------------------------------------------------------

// Fade multiplier m_k of offset k; 0 marks a dark offset. The largest index
// formed is 16 * 15 = 240, inside the table.
constexpr std::array<int, kLeds> kFadeMultiplier = {6, 8, 10, 12, 14, 16, 0, 0, 6, 8, 10, 12, 14, 16, 0, 0};
constexpr uint32_t kFadePause = 750'000;  // cycles after each frame

void fade_step(int i) {
    for (int k = 0; k < kLeds; ++k) {
        const int m = kFadeMultiplier[static_cast<std::size_t>(k)];
        LED_Set((i + k) % kLeds, m != 0 ? Grey[m * i] : 0, 0, 0);
    }
    SendGSData(GSdata);
    board::delay_cycles(kFadePause);
}

}  // namespace

extern "C" {

void breath_fresh_Red(void) { breath_cycle({true, false, false}, kRedPeakHold); }
void breath_fresh_Green(void) { breath_cycle({false, true, false}, 0); }
void breath_fresh_Blue(void) { breath_cycle({false, false, true}, 0); }
void breath_fresh_Yellow(void) { breath_cycle({true, true, false}, 0); }
void breath_fresh_Pink(void) { breath_cycle({true, false, true}, 0); }
void breath_fresh_Teal(void) { breath_cycle({false, true, true}, 0); }
void breath_fresh_White(void) { breath_cycle({true, true, true}, 0); }

void breath_fresh_BreathingWithCorlorChanging(void) {
    colour_swing(false);  // green over blue, then the first hold
    colour_swing(true);   // red over blue, then the second hold
}

void ChasingEffect_Red(void) { chase_lap(kChaseRed, kChasePause); }
void ChasingEffect_Green(void) { chase_lap(kChaseGreen, kChasePause); }
void ChasingEffect_Blue(void) { chase_lap(kChaseBlue, kChasePause); }
void ChasingEffect_Custom(void) { chase_lap(kChaseCustom, kChaseCustomPause); }

void ChasingEffectFade_Red(void) {
    for (int i = 0; i < kLeds; ++i) {
        fade_step(i);  // forward, brightening
    }
    for (int i = kLeds - 1; i >= 0; --i) {
        fade_step(i);  // backward, dimming
    }
}

}  // extern "C"
