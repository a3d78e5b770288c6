// What every driver of the chain shows: the last grayscale and control data it
// latched. Outputs that draw the LEDs keep one of these and feed it the latches.
#pragma once

#include <vector>

#include "model/link.h"
#include "sim/outputs/colour.h"

namespace sim::outputs {

inline constexpr int kLedsPerDriver = 16;

class Display {
public:
    explicit Display(int drivers);

    // A grayscale frame replaces a driver's on-times, a control frame its
    // settings; an ignored frame changes nothing.
    void apply(const model::Latch& latch);

    int drivers() const { return static_cast<int>(state_.size()); }
    const model::DriverState& driver(int index) const { return state_.at(static_cast<size_t>(index)); }
    // Screen colours of all LEDs, [driver * 16 + led], driver 0 = driver 1.
    std::vector<Rgb> colours(bool driver_scaling) const;

private:
    std::vector<model::DriverState> state_;
};

}  // namespace sim::outputs
