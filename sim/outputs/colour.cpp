/*
 * Turns latched driver data into screen bytes: channel_light gives one channel's linear light, and
 * led_colour encodes three neighbouring channels of it.
 */
#include "sim/outputs/colour.h"

#include <algorithm>
#include <cmath>

namespace sim::outputs {

uint8_t encode_srgb(double linear) {
    // Keeps the result within 0..255, so the cast cannot overflow.
    const double l = std::clamp(linear, 0.0, 1.0);
    const double v = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

double channel_light(const model::DriverState& driver, int channel, bool driver_scaling) {
    double light = driver.gs[static_cast<size_t>(channel)] / 65535.0;
    if (driver_scaling && driver.has_ctl) {
        // The mask keeps seven bits, so scaling can only dim.
        light *= (driver.ctl.BC[static_cast<size_t>(channel % 3)] & 0x7F) / 127.0;
        light *= (driver.ctl.DC[static_cast<size_t>(channel)] & 0x7F) / 127.0;
    }
    return light;
}

Rgb led_colour(const model::DriverState& driver, int led, bool driver_scaling) {
    // LED 5, for example, takes channels 15, 16 and 17.
    return {encode_srgb(channel_light(driver, 3 * led, driver_scaling)),
            encode_srgb(channel_light(driver, 3 * led + 1, driver_scaling)),
            encode_srgb(channel_light(driver, 3 * led + 2, driver_scaling))};
}

}  // namespace sim::outputs
