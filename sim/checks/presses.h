// Button-press scripts of ledsim: a press at a cycle, at a time at the assumed
// clock, or right after a frame. "1000000" (cycles), "12ms", "250us", "1.5s",
// "frame:480". A script file holds one press per line; '#' starts a comment.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::checks {

struct PressError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Press {
    bool after_frame = false;  // value is a frame number (1 = after the first latch)
    uint64_t value = 0;        // cycle, or frame number
    bool operator==(const Press&) const = default;
};

Press parse_press(const std::string& text, double clock_hz);
std::vector<Press> parse_presses(const std::string& script, double clock_hz,
                                 const std::string& name = "presses");
std::vector<Press> read_presses(const std::string& path, double clock_hz);

}  // namespace sim::checks
