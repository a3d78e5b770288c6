// What the LEDs must show, written from the rules of the effects and the
// selector, independently of the firmware's code. Shared by the host tests,
// the image tests, the soak run and the golden frame logs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/link.h"
#include "sim/effects/names.h"

namespace sim::checks::rules {

using Frame = std::array<uint16_t, 48>;  // channel 3n + k: colour k of LED n

inline constexpr int kEffects = effects::kCount;

// Gamma rule: 65535 * (level / 255)^2.8, rounded, in double precision.
uint16_t grey(int level);

// Routine name of selector value 1..13.
std::string effect_name(int effect);

// A cycle delay that follows frame `after_frame` (0-based) of one call.
struct Pause {
    int after_frame;
    uint32_t cycles;
    bool operator==(const Pause&) const = default;
};

// One complete call of effect 1..13: every frame it sends, and its pauses.
struct Cycle {
    std::vector<Frame> frames;
    std::vector<Pause> pauses;
};
Cycle effect_cycle(int effect);

// The selector: value after `presses` interrupts starting from `from`.
int advance(int from, int presses);

// The control frame fxstrip sends twice at start-up and quadchain's settings.
inline constexpr uint8_t kWriteCode = 0x96;

// What a driver holds after either image's set-up: function bits 1, 0, 1, 1, 1,
// brightness `bc` in all three groups, maximum current 3, dot correction 127,
// and the write code.
model::ControlFields control_settings(uint8_t bc);
inline constexpr uint8_t kFxstripBrightness = 1;
// quadchain's driver d (1..4): 15, 31, 47, 63.
inline constexpr uint8_t quadchain_brightness(int driver) {
    return static_cast<uint8_t>(15 + 16 * (driver - 1));
}

}  // namespace sim::checks::rules
