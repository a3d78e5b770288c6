// ledsim's modes: a run of an image, the browser view of a run, the decode of
// a capture recorded from a board, and the calibration of the time model
// against one. The command line fills one Command (options.cpp), which names
// its mode; the option table refuses what the mode does not use; then the
// mode's run_… carries it out on a session. Bad input is thrown to main as
// tools::UsageError.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "sim/calibrate/calibrate.h"
#include "sim/capture/decode.h"
#include "sim/session/spec.h"

namespace ledsim {

enum class Mode : uint8_t { Run, Serve, Decode, Calibrate };
inline constexpr size_t kModes = 4;

// Everything the command line says.
struct Command {
    sim::session::Spec spec;  // the run of an image (Run, Serve), its parts for the others
    std::vector<std::string> press_texts;
    std::string presses_file;
    std::string serve_at;  // [HOST:]PORT
    bool serving = false;  // --serve was given
    bool watch = false;    // --watch: a new run when IMAGE is replaced
    sim::capture::CliOptions capture;
    sim::calibrate::CliOptions calibrate;
};

// Declares every option on `app`, in the order --help lists them.
void declare(CLI::App& app, Command& cmd);

// The mode the given options ask for, after the option table has refused
// every option the mode does not use (one line naming both, exit 2).
Mode mode_of(const CLI::App& app, Command& cmd);

// The message for more than one stop option, or empty when at most one was given.
std::string stop_conflict(const CLI::App& app);
// The one line for a parse error: a stop conflict, an unknown option with
// the nearest one ("did you mean"), or the parser's own words.
std::string explain(const CLI::App& app, const CLI::ParseError& e);
// Warnings about what was given that still runs (a frame log named .json).
void warn_about(const Command& cmd, std::ostream& err);

// The presses given (--press, --presses), in cycles at the command's clock.
std::vector<sim::checks::Press> press_schedule(const Command& cmd);

int run_image(Command& cmd);
int run_serve(Command& cmd);
int run_decode(Command& cmd);
int run_calibrate(const Command& cmd);

}  // namespace ledsim
