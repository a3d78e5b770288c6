// The frame stream of an emulated run: what the link carried and which effect
// ran, in emulated time. Outputs for people (pictures, traces, logs, the live
// view) subscribe as sinks; the emulator core knows none of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/link.h"

namespace sim::core {

struct RunInfo {
    std::string image;      // path of the ELF
    int drivers = 1;        // driver chain length, 1 or 4
    double clock_hz = 3e6;  // assumed processor clock for the time axis
    // Short titles of the effects the stream numbers, effect n at [n - 1], for
    // the pictures' captions; empty when the run knows of no effects.
    std::vector<std::string> effect_titles{};
    // Port 3's link lines as the run starts (model::kLineData | kLineClock |
    // kLineLatch): the output register's power-up state, which the hardware
    // leaves undefined (0 unless a power-up seed sets it).
    uint8_t lines_at_start = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void begin(const RunInfo&) {}
    // Port 3's link lines after every change: model::kLineData | kLineClock | kLineLatch.
    // Only a sink that says it wants them gets them (it costs a call per bit step).
    virtual bool wants_lines() const { return false; }
    virtual void lines(uint64_t /*cycle*/, uint8_t /*lines*/) {}
    // Every latch, with the effect number running when it happened (0 = none).
    virtual void latch(const model::Latch&, int /*effect*/) {}
    // The running effect changed: 1..13 an effect routine was entered, 0 idle.
    virtual void effect(uint64_t /*cycle*/, int /*effect*/) {}
    virtual void fault(const model::ProtocolFault&) {}
    // The run ended at `cycle` (normally, by a stop condition, a fault or Ctrl-C).
    // Sinks finish their files here.
    virtual void end(uint64_t /*cycle*/) {}
};

}  // namespace sim::core
