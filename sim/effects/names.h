// The effects' names: the routine that each selector value 1..13 runs, and
// a short title for the pictures' captions. Tables only, so that code without
// the emulator core (the rules, the soak's report) can name an effect.
#pragma once

namespace sim::effects {

inline constexpr int kCount = 13;

// Routine of selector value 1..13 (index 0 unused).
inline constexpr const char* kRoutines[kCount + 1] = {
    "",
    "breath_fresh_Red",
    "breath_fresh_Green",
    "breath_fresh_Blue",
    "breath_fresh_Yellow",
    "breath_fresh_Pink",
    "breath_fresh_Teal",
    "breath_fresh_White",
    "ChasingEffect_Red",
    "ChasingEffect_Green",
    "ChasingEffect_Blue",
    "ChasingEffectFade_Red",
    "ChasingEffect_Custom",
    "breath_fresh_BreathingWithCorlorChanging",
};

// Short title of selector value 1..13 ("RED FADING CHASE"), in capitals as the
// captions draw it (index 0 unused).
inline constexpr const char* kTitles[kCount + 1] = {
    "",
    "RED BREATH",
    "GREEN BREATH",
    "BLUE BREATH",
    "YELLOW BREATH",
    "PINK BREATH",
    "TEAL BREATH",
    "WHITE BREATH",
    "RED CHASE",
    "GREEN CHASE",
    "BLUE CHASE",
    "RED FADING CHASE",
    "CUSTOM CHASE",
    "COLOUR BREATH",
};

}  // namespace sim::effects
