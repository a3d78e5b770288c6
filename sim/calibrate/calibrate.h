// ledsim IMAGE --calibrate CAPTURE.vcd: the emulator's time fitted to a
// capture of the real board. The image runs from reset under the core's
// instruction timings for each candidate pair of wait states (flash, bus);
// its edges of the three link lines are paired one to one, line by line,
// with the capture's; the clock comes from a least-squares line through the
// pairs (time = offset + period x cycle, one offset per stretch between
// presses the calibration made itself); the pair with the smallest residual
// wins. The residual of the winner is then given per kind of interval, and
// the capture counts as explained when every interval lies within one sample
// period of the model's length plus the clock's drift allowance.
//
// Presses: the ones given are made where they are given and the time runs
// on across them. Without any, a press is made wherever the run waits for
// the button while the capture shows the link working on (the capture's
// next edge comes, the run's does not); the time starts afresh there (the
// moment of a press by hand is no part of the model), and the edges from the
// last latch up to the press are left out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/checks/presses.h"
#include "sim/core/elf.h"
#include "sim/core/timing.h"
#include "sim/session/spec.h"

namespace sim::calibrate {

// A capture or an image that the calibration cannot use: one line for the
// user (exit 2).
class CalibrationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The link lines' changes in a capture, in ns from its start.
struct CaptureEdges {
    std::string file;
    std::array<std::vector<double>, 3> edges;  // data, sclk, latch: each line's changes in order
    std::vector<double> latch_rises;           // rising latch edges (every other latch change)
    double resolution_ns = 0;                  // one sample period (or the time unit)
    double end_ns = 0;                         // the capture's last time stamp
    double unit_ns = 1;
    bool rate_stated = false;  // the sample rate comes from the file
};

// Reads the three lines (names as for ledsim --decode, `map`
// "data=D0,sclk=D1,latch=D2"). A line that starts high or unknown counts
// its changes from the first time it is seen low. Throws CalibrationError
// (a capture that cannot be read, or one with no latch).
CaptureEdges read_capture(const std::string& path, const std::string& map);

enum class Kind : uint8_t { High, Low, Setup, Hold, Latch, Frame, Pause };
inline constexpr size_t kKinds = 7;
const char* to_string(Kind k);  // "clock high", "clock low", "set-up", ...

// An edge-to-edge gap of the run of at least this many cycles is a pause.
inline constexpr uint64_t kPauseCycles = 10000;

struct KindResidual {
    uint64_t count = 0;
    double median_ns = 0;  // of the measured intervals
    double rms_ns = 0;     // of measured - model
    double worst_ns = 0;   // the largest |measured - model|, with its sign
    uint64_t beyond = 0;   // intervals outside the bound
};

struct Candidate {
    uint32_t flash_wait = 0, bus_wait = 0;
    bool paired = false;   // the run's edges pair with the capture's
    std::string mismatch;  // why not, when not
    double period_ns = 0;
    double rms_ns = 0;   // of the edge times about the fitted line
    uint64_t pairs = 0;  // edges in the fit
};

struct Options {
    std::string image_path;  // for the runs' sessions
    uint64_t power_up = 0;   // the ports' output registers at power-up (session::Spec::power_up)
    int drivers = 1;
    uint32_t max_wait = 3;               // candidates 0..max_wait for each wait
    double drift_ppm = 10;               // allowance of the bound, per interval length
    std::vector<checks::Press> presses;  // given presses; none: inferred
    core::TimingOptions::Skew skew;      // for tests: the model of the candidates skewed
    // Progress: called after each candidate (index, of).
    std::function<void(size_t, size_t)> progress;
};

struct Result {
    std::vector<Candidate> candidates;  // flash-major
    size_t best = 0;                    // index into candidates
    double clock_hz = 0;
    std::array<KindResidual, kKinds> kinds{};
    uint64_t inferred_presses = 0;
    std::vector<uint64_t> press_latches;  // the latch count before each inferred press
    uint64_t excluded = 0;                // edges left out around the inferred presses
    bool explained = false;
    const Candidate& fit() const { return candidates.at(best); }
};

// Throws CalibrationError when no candidate's run pairs with the capture
// (the message names the first candidate's mismatch).
Result calibrate(const core::Image& image, const CaptureEdges& capture, const Options& opts);

// The report ledsim prints.
void print(std::ostream& out, const std::string& image_path, const CaptureEdges& capture, const Options& opts,
           const Result& r);

// ledsim's options: --calibrate CAPTURE, --calibrate-max-wait, --calibrate-drift.
struct CliOptions {
    std::string capture;
    uint32_t max_wait = 3;
    double drift_ppm = 10;
};

// Reads the capture, calibrates and prints; 0 explained, 1 not. Throws
// CalibrationError for exit 2.
// `run` names the image, the chain (0: from the image) and the skew of the
// time model (tests); the candidates' wait states replace its own.
int run_cli(const CliOptions& cli, const std::string& map, const session::Spec& run,
            const std::vector<checks::Press>& presses, std::ostream& out);

}  // namespace sim::calibrate
