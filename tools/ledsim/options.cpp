// The command line of each mode, declared in the order --help lists it.
#include <map>
#include <string>

#include "sim/serve/serve.h"
#include "tools/ledsim/modes.h"

namespace ledsim {

// Zero stays the value for "not given". The membership check sees only typed values, so `--drivers
// 0` is refused, and prepare() can take zero as its cue to choose 4 or 1 from the image.
void setup_common(CLI::App& app, CommonOptions& opts) {
    app.add_option("--drivers", opts.drivers,
                   "Drivers in the chain, 1 or 4 (default: 4 when the image has GSdata4, else 1)")
        ->check(CLI::IsMember({1, 4}));
    // At the lower bound of 1e3 Hz a millisecond is still one whole cycle, so the live view's
    // bounce contacts, spaced by clock_hz / 1000 truncated, stay on separate cycles.
    app.add_option("--clock", opts.clock_hz, "Processor clock for the time axis, Hz (default 3e6)")
        ->check(CLI::Range(1e3, 1e10));
}

void setup_outputs(CLI::App& app, CommonOptions& opts) {
    sim::outputs::add_options(app, opts.outputs);
    sim::checks::add_options(app, opts.checks);
}

void setup_run(CLI::App& app, RunOptions& opts) {
    // Not marked as required, because --decode must parse without it; ledsim_main refuses an empty
    // path once it knows the mode.
    app.add_option("IMAGE", opts.image_path, "Firmware image (32-bit ARM ELF); none with --decode");
    app.add_option("--press", opts.presses,
                   "Button press: at a cycle (1000000), a time at the clock (12ms, 250us, 1.5s)\n"
                   "or right after a frame (frame:480); repeatable");
    app.add_option("--presses", opts.presses_file,
                   "File with one press per line, as --press ('#' starts a comment)");
    // The group's pointer is kept because stop_conflict() counts its options after a failed parse.
    opts.stops = app.add_option_group("Stop options",
                                      "At most one; without one the run lasts 1000 ms of emulated time");
    opts.stops->add_option("--until-cycle", opts.stop.cycle, "Stop at this cycle");
    opts.stops->add_option("--until-ms", opts.stop.ms, "Stop at this emulated time in ms")
        ->check(CLI::NonNegativeNumber);
    opts.stops->add_option("--until-frames", opts.stop.frames, "Stop after this many frames");
    // Kept so that setup_serve can exclude this flag, which means setup_run has to be called
    // first.
    opts.effects_once =
        opts.stops->add_flag("--effects-once", opts.stop.effects_once,
                             "Play each of the 13 effects for one cycle (pressing once during\n"
                             "each), then stop when the 13th returns");
    // Minimum none, maximum one: a second stop option makes the parse throw, and ledsim_main then
    // prints stop_conflict()'s message in place of the library's.
    opts.stops->require_option(0, 1);
    opts.timing.model = sim::core::Timing::Core;
    app.add_option("--timing", opts.timing.model,
                   "Time model: core (the processor's instruction timings, the default) or one\n"
                   "(every instruction one cycle)")
        ->transform(CLI::CheckedTransformer(std::map<std::string, sim::core::Timing>{
            {"one", sim::core::Timing::One}, {"core", sim::core::Timing::Core}}))
        ->option_text("core|one");
    app.add_option("--flash-wait", opts.timing.flash_wait,
                   "Wait states of each 32-bit flash fetch under --timing core (default 0)")
        ->check(CLI::Range(0u, 15u));
    app.add_option("--bus-wait", opts.timing.bus_wait,
                   "Wait states of each peripheral access under --timing core (default 0)")
        ->check(CLI::Range(0u, 15u));
    // For making test fixtures only (a core that does not keep the table): hidden from --help.
    app.add_option_function<std::string>(
           "--timing-skew",
           [&opts](const std::string& text) {
               // Rethrown as a CLI error so that ledsim_main's ParseError handler reports it like
               // other bad options.
               try {
                   opts.timing.skew = sim::core::parse_skew(text);
               } catch (const std::invalid_argument& e) {
                   throw CLI::ValidationError("--timing-skew", e.what());
               }
           },
           "Under core, CLASS:N adds N cycles to every instruction of one class")
        ->group("");
}

void setup_debug(CLI::App& app, RunOptions& opts) { sim::debug::add_options(app, opts.debug); }

// Call after setup_run, which fills effects_once, and after --live has been declared: get_option
// throws for a name the app does not know.
void setup_serve(CLI::App& app, ServeOptions& opts, const RunOptions& run) {
    opts.option =
        app.add_option("--serve", opts.at,
                       "Show the board in a browser at [HOST:]PORT (HOST 127.0.0.1 unless given, PORT 0\n"
                       "picks a free one): the run goes in real time times --speed until Ctrl-C or a\n"
                       "stop option")
            ->excludes(run.effects_once)
            ->excludes(app.get_option("--live"));
}

void setup_decode(CLI::App& app, DecodeOptions& opts) { sim::capture::add_options(app, opts.capture); }

void setup_calibrate(CLI::App& app, CalibrateOptions& opts) { sim::calibrate::add_options(app, opts.cli); }

// Names come in the order of declaration, not as typed: `--until-frames 3 --until-ms 5` gives
// "--until-ms excludes --until-frames: ...". With three given, only the first two are named.
std::string stop_conflict(const RunOptions& run) {
    std::vector<std::string> given;
    for (const CLI::Option* o : run.stops->get_options()) {
        if (o->count() > 0) given.push_back(o->get_name());
    }
    if (given.size() < 2) return {};
    return given[0] + " excludes " + given[1] + ": give at most one stop option";
}

// The order of the tests is the ranking: a fault in an interrupted run gives 1, not 130. The
// signal counts only when interrupted is set, since stop_signal() returns SIGINT even if none
// arrived. SIGINT (2) gives 130, SIGTERM (15) gives 143.
int exit_status(const Ending& ending) {
    if (ending.output_failed) return 2;
    if (ending.faulted || ending.checks_failed) return 1;
    return ending.interrupted ? 128 + ending.signal : 0;
}

}  // namespace ledsim
