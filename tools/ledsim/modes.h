// ledsim's modes, each an options struct, a setup_… that declares its options
// on the command line and a run_… that carries it out: a run of an image, the
// browser view of a run, and the decode of a capture recorded from a board.
// Bad input is thrown to main as tools::UsageError.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "sim/calibrate/calibrate.h"
#include "sim/capture/decode.h"
#include "sim/checks/scenario.h"
#include "sim/core/timing.h"
#include "sim/debug/session.h"
#include "sim/outputs/outputs.h"
#include "sim/session/run.h"

namespace ledsim {

// What every mode takes: the chain, the clock, the outputs and the checks.
struct CommonOptions {
    int drivers = 0;  // 0: from the image, or from a capture's bits per latch
    double clock_hz = 3e6;
    sim::outputs::Options outputs;
    sim::checks::CliOptions checks;
};
void setup_common(CLI::App& app, CommonOptions& opts);
// The outputs' and checks' options, declared after the run's so that --help
// lists them in the order a person reaches for them.
void setup_outputs(CLI::App& app, CommonOptions& opts);

// A run of an image to its stop option, optionally under a debugger.
struct RunOptions {
    std::string image_path;
    std::vector<std::string> presses;
    std::string presses_file;
    sim::session::Stop stop;
    sim::core::TimingOptions timing;
    sim::debug::Options debug;
    CLI::Option_group* stops = nullptr;  // at most one of them
    CLI::Option* effects_once = nullptr;
};
void setup_run(CLI::App& app, RunOptions& opts);
// The presses given (--press, --presses), in cycles at `clock_hz`.
std::vector<sim::checks::Press> press_schedule(const RunOptions& run, double clock_hz);
void setup_debug(CLI::App& app, RunOptions& opts);
int run_image(CommonOptions& common, RunOptions& run);

// The browser view of a run (or of a capture as it decodes).
struct ServeOptions {
    std::string at;  // [HOST:]PORT
    CLI::Option* option = nullptr;
    bool given() const { return option != nullptr && option->count() > 0; }
};
void setup_serve(CLI::App& app, ServeOptions& opts, const RunOptions& run);
int run_serve(CommonOptions& common, RunOptions& run, const ServeOptions& serve);

// The decode of a capture of the link lines.
struct DecodeOptions {
    sim::capture::CliOptions capture;
    bool given() const { return !capture.decode.empty(); }
};
void setup_decode(CLI::App& app, DecodeOptions& opts);
int run_decode(const CommonOptions& common, const RunOptions& run, const ServeOptions& serve,
               DecodeOptions& decode);

// The calibration of the core's time model against a capture of the board
// (sim/calibrate): the image, its presses and the capture's lines (--map).
struct CalibrateOptions {
    sim::calibrate::CliOptions cli;
    bool given() const { return !cli.capture.empty(); }
};
void setup_calibrate(CLI::App& app, CalibrateOptions& opts);
int run_calibrate(const CommonOptions& common, const RunOptions& run, const DecodeOptions& decode,
                  const CalibrateOptions& calibrate);

// The message for more than one stop option, or empty when at most one was given.
std::string stop_conflict(const RunOptions& run);

// How a run ended, and the exit status that follows from it.
struct Ending {
    bool output_failed = false;  // an output could not be finished
    bool faulted = false;        // the emulated core faulted
    bool checks_failed = false;  // a scenario step, a --compare or a protocol check
    bool interrupted = false;    // Ctrl-C or SIGTERM (not the live view's q key)
    int signal = 0;
};
// 2 when an output could not be finished, 1 when the core faulted or a check
// failed, 128 + the signal's number when stopped by a signal, else 0.
int exit_status(const Ending& ending);

}  // namespace ledsim
