// A sink that sees every change of the link lines and counts the changes
// that come no later than the one before (a trace tool merges those).
#pragma once

#include <cstdint>

#include "sim/core/stream.h"

namespace testsupport {

struct EdgeTimes : sim::core::FrameSink {
    bool wants_lines() const override { return true; }
    void lines(uint64_t cycle, uint8_t /*lines*/) override {
        if (changes != 0 && cycle <= last) ++not_later;
        last = cycle;
        ++changes;
    }
    uint64_t last = 0, changes = 0, not_later = 0;  // changes no later than the one before
};

}  // namespace testsupport
