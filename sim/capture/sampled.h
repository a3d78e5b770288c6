// What session and CSV files share: samples of all channels at a fixed
// rate, turned into the changes of the watched lines, stamped in samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/capture/vcd_reader.h"

namespace sim::capture {

// "24 MHz", "200 MHz", "1 GHz", "500 kHz", "100 Hz", "24000000": the rate in
// Hz, or nullopt when it is none of those.
std::optional<double> parse_rate(const std::string& text);

class SampleChanges {
public:
    void watch(unsigned channel, uint8_t slot) {
        watched_.emplace_back(channel, slot);
        mask_ |= uint64_t{1} << channel;
    }
    // Sample `t` holds `bits` (channel k in bit k): its changes of watched
    // lines go to `out` (at the first sample, every watched line's level).
    void sample(uint64_t t, uint64_t bits, std::vector<Change>& out) {
        bits &= mask_;
        if (started_ && bits == last_) return;
        for (const auto& [channel, slot] : watched_) {
            const uint64_t b = uint64_t{1} << channel;
            if (!started_ || ((bits ^ last_) & b) != 0)
                out.push_back({t, slot, (bits & b) != 0 ? kValue1 : kValue0});
        }
        started_ = true;
        last_ = bits;
    }

private:
    std::vector<std::pair<unsigned, uint8_t>> watched_;
    uint64_t mask_ = 0, last_ = 0;
    bool started_ = false;
};

}  // namespace sim::capture
