// Telling entries of the gamma table, written out once for every test that
// checks them: 65535 * (level / 255)^2.8 rounded to the nearest integer,
// at the ends, where rounding first lifts an entry off 0, 1 and 2, and at
// levels the effects use (15, 64, 128, 200, 224, 239, 240, 254).
#pragma once

#include <cstdint>

namespace testsupport {

struct GammaEntry {
    int level;
    uint16_t value;
};

inline constexpr GammaEntry kGammaEntries[] = {
    {0, 0},       {1, 0},       {2, 0},       {3, 0},       {4, 1},       {5, 1},
    {6, 2},       {15, 24},     {64, 1366},   {128, 9514},  {200, 33193}, {224, 45588},
    {239, 54661}, {240, 55303}, {254, 64818}, {255, 65535},
};

}  // namespace testsupport
