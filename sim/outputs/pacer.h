// Real time against emulated time, for the outputs that run with the clock on
// the wall (the live view, the browser view): which emulated cycle real time
// has reached at a speed (emulated seconds per real second), and when a cycle
// is due. Pausing stops emulated time; a change of speed or a pause keeps it
// continuous (the cycle reached at that moment stays, only the rate from then
// on changes).
#pragma once

#include <chrono>
#include <cstdint>

namespace sim::outputs {

class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    // The speeds a person can choose: --speed, the keys and the page.
    static constexpr double kMinSpeed = 1.0 / 1024, kMaxSpeed = 1e6;

    Pacer(double clock_hz, double speed) : clock_hz_(clock_hz), speed_(speed) {}

    // Emulated `cycle` is due at `now`; the clock runs from here.
    void start(uint64_t cycle, Clock::time_point now);
    // The cycle real time has reached (it stands still while paused).
    uint64_t reached(Clock::time_point now) const;
    // When `cycle` is due in real time (Clock::time_point::max() while paused
    // and `cycle` is past the cycle reached).
    Clock::time_point due(uint64_t cycle) const;

    void set_speed(double speed, Clock::time_point now);
    void pause(Clock::time_point now);
    void resume(Clock::time_point now);
    bool paused() const { return paused_; }
    double speed() const { return speed_; }
    double clock_hz() const { return clock_hz_; }

    // Double and halve, kept within kMinSpeed..kMaxSpeed.
    static double faster(double speed);
    static double slower(double speed);

private:
    double clock_hz_, speed_;
    uint64_t anchor_cycle_ = 0;
    Clock::time_point anchor_{};
    bool paused_ = false;
};

}  // namespace sim::outputs
