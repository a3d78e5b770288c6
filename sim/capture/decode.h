// ledsim --decode: a capture of the three link lines, recorded from a real
// board by a logic analyser (or written by a simulator), decoded into frames
// and fed to the same outputs and checks as an emulated run: the frame log,
// the pictures, the golden-frame comparison and the link report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/checks/scenario.h"
#include "sim/outputs/outputs.h"

namespace CLI {
class App;
}

namespace sim::capture {

struct CliOptions {
    std::string decode;  // --decode CAPTURE.vcd ("-": a live stream on standard input)
    std::string map;     // --map data=NAME,sclk=NAME,latch=NAME
    std::string serve;   // [HOST:]PORT: the board in a browser as the capture decodes (empty: none)
};

// Adds --decode and --map (group "Capture").
void add_options(CLI::App& app, CliOptions& opts);

// Decodes the capture, feeds the outputs and checks that `out_opts` and
// `checks` ask for, and prints the summary (then the comparison and the link
// report) to `out`. `drivers` 0 infers the chain length from the bits per
// latch; `clock_hz` is the processor clock that the frame log's cycles and the
// link report's cycle counts are given at. Returns 0 for a clean capture, 1
// when it shows protocol faults, differs from the golden log or violates a
// --link-timing minimum. Throws
// CaptureError (a malformed capture: file and line), sim::outputs::OutputError (an
// output or golden log) or std::invalid_argument (a bad --map or
// --link-timing) for exit 2.
// `more` are further sinks fed the same stream (tests watch the decoder so).
int decode(const CliOptions& opts, int drivers, double clock_hz, const sim::outputs::Options& out_opts,
           const sim::checks::CliOptions& checks, std::ostream& out,
           const std::vector<sim::core::FrameSink*>& more = {});

}  // namespace sim::capture
