// ledsim --decode: a capture of the three link lines, recorded from a real
// board by a logic analyser (or written by a simulator), decoded into frames
// and fed to the same outputs and checks as an emulated run: the frame log,
// the pictures, the golden-frame comparison and the link report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/checks/scenario.h"
#include "sim/core/cancel.h"
#include "sim/outputs/outputs.h"

namespace sim::capture {

struct CliOptions {
    std::string decode;  // --decode CAPTURE.vcd ("-": a live stream on standard input)
    std::string map;     // --map data=NAME,sclk=NAME,latch=NAME
};

// The board shown as the capture decodes (the browser view, handed in by the
// front end): a sink of the frame stream, told the chain before the first
// frame, told between reads how far the capture has come, and stopped
// before the summary is printed.
class DecodeView : public core::FrameSink {
public:
    virtual void start(int drivers, bool driver_scaling) = 0;
    virtual void reached(uint64_t cycle, uint64_t frames, const std::string& first_fault) = 0;
    virtual void stop() = 0;
};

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
// `more` are further sinks fed the same stream (tests watch the decoder so);
// `view`, when given, shows the board as it decodes; `cancel` ends a live
// stream's reading as if the stream had ended.
int decode(const CliOptions& opts, int drivers, double clock_hz, const sim::outputs::Options& out_opts,
           const sim::checks::CliOptions& checks, std::ostream& out,
           const std::vector<sim::core::FrameSink*>& more = {}, DecodeView* view = nullptr,
           const core::Cancel* cancel = nullptr);

}  // namespace sim::capture
