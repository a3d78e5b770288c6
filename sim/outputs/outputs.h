// The outputs of an emulated run, as the command line asks for them: an
// animated preview, a timeline picture, a link trace, a frame log, a snapshot
// of the final lamps and the live view in the terminal. ledsim adds the
// options to its command line, makes the sinks before the run (bad options
// and unwritable paths fail then, with OutputError) and feeds them the frame
// stream; every sink finishes its file in end().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/outputs/error.h"
#include "sim/core/stream.h"

namespace sim::outputs {

class LiveSink;

struct Options {
    std::string gif;               // --gif FILE.gif: animated preview of the lamps
    std::string timeline;          // --timeline FILE.png: the whole run in one picture
    double timeline_slice_ms = 0;  // --timeline-slice MS: time per row (0: automatic)
    std::string vcd;               // --vcd FILE.vcd: data, sclk and latch lines
    bool vcd_markers = false;      // --vcd-markers: also the frame number and effect signals
    uint64_t vcd_frames = 0;       // --vcd-frames N: only the lines up to the N-th latch (0: all)
    std::string frames;            // --frames FILE.jsonl | FILE.csv: one record per latch and driver
    std::string snapshot;          // --snapshot FILE.png: the lamps at the end of the run
    bool live = false;             // --live: the LEDs in the terminal
    double speed = 1.0;            // --speed N: preview and live view run N times real time
    bool driver_scaling = false;   // --driver-scaling: apply brightness and dot correction
};

// Checks the options and makes one sink per requested output. Throws
// OutputError with one line for the user on bad input: an unknown extension,
// an unwritable path, a bad --speed or --timeline-slice. No file is left
// behind when it throws.
std::vector<std::unique_ptr<sim::core::FrameSink>> make_sinks(const Options& opts,
                                                              const sim::core::RunInfo& info);

// The live view among `sinks`, or nullptr.
LiveSink* live_view(const std::vector<std::unique_ptr<sim::core::FrameSink>>& sinks);

}  // namespace sim::outputs
