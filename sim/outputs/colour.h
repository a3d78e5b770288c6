// How a driver's frame becomes a colour on screen.
//
// Rule, per channel c of LED n (c = 3n red, 3n+1 green, 3n+2 blue):
//
//   light = GS[c] / 65535                                  (linear light, 0..1)
//   with driver scaling:
//   light = light * (BC[c mod 3] / 127) * (DC[c] / 127)    (BC[0] red, BC[1]
//                                                           green, BC[2] blue)
//   screen = round(255 * srgb(light))
//   srgb(L) = 12.92 * L                  for L <= 0.0031308
//           = 1.055 * L^(1/2.4) - 0.055  otherwise
//
// GS is the on-time the driver latched last, BC its global brightness and DC
// its dot correction from the last control data it latched (7-bit values, so
// 127 is full scale). A driver that has latched no control data yet is shown
// unscaled. Examples: GS 0 -> 0, GS 65535 -> 255, GS 32768 (half light) -> 188;
// with scaling, GS 65535 at BC 63 and DC 127 -> 187.
#pragma once

#include <array>
#include <cstdint>

#include "model/link.h"

namespace sim::outputs {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Linear light (clamped to 0..1) to an 8-bit sRGB screen value.
uint8_t encode_srgb(double linear);

// Linear light of channel `channel` (0..47) of a driver, per the rule above.
double channel_light(const model::DriverState& driver, int channel, bool driver_scaling);

// The screen colour of LED `led` (0..15).
Rgb led_colour(const model::DriverState& driver, int led, bool driver_scaling);

}  // namespace sim::outputs
