/*
 * Folds the stream of latches into one lasting state per driver, from which colours() computes the
 * picture on demand.
 */
#include "sim/outputs/display.h"

#include <algorithm>

namespace sim::outputs {

// Holds at least one driver, even for a count of 0 or less.
Display::Display(int drivers) : state_(static_cast<size_t>(std::max(drivers, 1))) {}

void Display::apply(const model::Latch& latch) {
    // Drivers beyond the shorter list are left as they were.
    const size_t n = std::min(state_.size(), latch.drivers.size());
    for (size_t i = 0; i < n; ++i) {
        const model::DriverFrame& f = latch.drivers[i];
        if (f.kind == model::FrameKind::Grayscale) {
            state_[i].gs = f.gs;
            state_[i].has_gs = true;
        } else if (f.kind == model::FrameKind::Control) {
            state_[i].ctl = f.ctl;
            state_[i].has_ctl = true;
        }
    }
}

std::vector<Rgb> Display::colours(bool driver_scaling) const {
    std::vector<Rgb> out;
    out.reserve(state_.size() * kLedsPerDriver);
    for (const auto& d : state_)
        for (int led = 0; led < kLedsPerDriver; ++led) out.push_back(led_colour(d, led, driver_scaling));
    return out;
}

}  // namespace sim::outputs
