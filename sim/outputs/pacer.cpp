// Real time against emulated time; see pacer.h.
#include "sim/outputs/pacer.h"

#include <algorithm>

namespace sim::outputs {

void Pacer::start(uint64_t cycle, Clock::time_point now) {
    anchor_cycle_ = cycle;
    anchor_ = now;
}

// Elapsed real seconds times speed times clock rate, truncated to whole cycles: at 1 MHz and speed
// 2, half a second past the anchor is 1,000,000 cycles further on.
uint64_t Pacer::reached(Clock::time_point now) const {
    if (paused_ || now <= anchor_) return anchor_cycle_;
    const double s = std::chrono::duration<double>(now - anchor_).count();
    return anchor_cycle_ + static_cast<uint64_t>(s * speed_ * clock_hz_);
}

Pacer::Clock::time_point Pacer::due(uint64_t cycle) const {
    // Tested before the pause, so a cycle already reached stays due while paused.
    if (cycle <= anchor_cycle_) return anchor_;
    if (paused_) return Clock::time_point::max();
    const double s = static_cast<double>(cycle - anchor_cycle_) / clock_hz_ / speed_;
    return anchor_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void Pacer::set_speed(double speed, Clock::time_point now) {
    // Must run before speed_ changes: reached() has to count the time since the old anchor at the
    // old speed.
    start(reached(now), now);
    speed_ = speed;
}

void Pacer::pause(Clock::time_point now) {
    if (paused_) return;
    start(reached(now), now);
    paused_ = true;
}

void Pacer::resume(Clock::time_point now) {
    if (!paused_) return;
    paused_ = false;
    // The anchor cycle keeps its value from pause(), so the paused time adds no cycles.
    anchor_ = now;
}

double Pacer::faster(double speed) { return std::clamp(speed * 2, kMinSpeed, kMaxSpeed); }
double Pacer::slower(double speed) { return std::clamp(speed / 2, kMinSpeed, kMaxSpeed); }

}  // namespace sim::outputs
