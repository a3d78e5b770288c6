// The power-up states every test of a whole image runs under. The hardware
// leaves the ports' output registers undefined at power-up, so a firmware
// that relies on what they hold passes on one state and fails on another:
// all 0 (the model's default) and all 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/ports.h"

namespace testsupport {

inline constexpr uint64_t kPowerUps[] = {model::kPowerUpZero, model::kPowerUpOnes};

// A test name's part: "Zero", "Ones", or the seed in hexadecimal.
inline std::string power_up_name(uint64_t seed) {
    if (seed == model::kPowerUpZero) return "Zero";
    if (seed == model::kPowerUpOnes) return "Ones";
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016llX", static_cast<unsigned long long>(seed));
    return buf;
}

}  // namespace testsupport
