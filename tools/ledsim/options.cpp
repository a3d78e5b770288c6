// The command line of every mode, declared in the order --help lists it, and
// the option table: which mode uses which option. The library folders know
// no command line; the words of --help live here.
#include <algorithm>
#include <array>
#include <climits>
#include <ostream>
#include <string>

#include "sim/checks/presses.h"
#include "sim/serve/listen.h"
#include "tools/ledsim/modes.h"
#include "tools/power_up_option.h"
#include "tools/timing_options.h"
#include "tools/usage.h"

namespace ledsim {

namespace {

// Binds every command-line option to a field of one Command, then decides what the filled Command
// means. The caller runs declare, lets CLI11 parse, and calls mode_of, which picks the mode and
// refuses given options whose row in kTable excludes it; when parsing throws, explain words the
// error instead. Both the parser and the Command must outlive the parse, since options write
// through references. Presses stay text until press_schedule converts them, once the clock is
// known. A new option needs a declaration here and a row in kTable.
constexpr const char* kStops =
    "Stop options (at most one; without one the run lasts 1000 ms of emulated time)";

// Puts the four stop options on cmd.spec.stop. That at most one may be given is not declared to
// the parser; mode_of and explain check it through stop_conflict, whose list of names must grow
// with any stop option added here.
void declare_stops(CLI::App& app, Command& cmd) {
    sim::session::Stop& stop = cmd.spec.stop;
    app.add_option("--until-cycle", stop.cycle, "Stop at this cycle")->option_text("CYCLE")->group(kStops);
    app.add_option("--until-ms", stop.ms, "Stop at this emulated time in ms")
        ->check(CLI::NonNegativeNumber)
        ->option_text("MS")
        ->group(kStops);
    app.add_option("--until-frames", stop.frames,
                   "Stop after this many frames (gives up, exit 3, after 60 s of emulated time\n"
                   "without a frame)")
        ->option_text("N")
        ->group(kStops);
    app.add_flag("--effects-once", stop.effects_once,
                 "Play each of the 13 effects for one cycle (pressing once during\n"
                 "each), then stop when the 13th returns")
        ->group(kStops);
}

void declare_run(CLI::App& app, Command& cmd) {
    // A reference to the caller's Spec, not a copy: the --timing-skew callback captures it and
    // runs during the parse, after this function has returned.
    sim::session::Spec& s = cmd.spec;
    const char* group = "Run";
    // Kept as text because a time such as 12ms needs the clock, and --clock may come later on the
    // command line or from the config file.
    app.add_option("--press", cmd.press_texts,
                   "Button press: at a cycle (1000000), a time at the clock (12ms, 250us, 1.5s)\n"
                   "or right after a frame (frame:480); repeatable")
        ->option_text("WHEN")
        ->group(group);
    app.add_option("--presses", cmd.presses_file,
                   "File with one press per line, as --press ('#' starts a comment)")
        ->option_text("FILE")
        ->group(group);
    // These helpers declare their options themselves, but the names still need rows in kTable for
    // mode_of to refuse them in the wrong mode.
    tools::add_timing_options(app, s.timing, group);
    tools::add_power_up_option(app, s.power_up, group);
    // For making test fixtures only (a core that does not keep the table): hidden from --help.
    app.add_option_function<std::string>(
           "--timing-skew",
           [&s](const std::string& text) {
               // An exception of the parser's own kind makes a malformed value end in
               // ledsim_main's ParseError handler, with the option's name in front, like any other
               // bad value.
               try {
                   s.timing.skew = sim::core::parse_skew(text);
               } catch (const std::invalid_argument& e) {
                   throw CLI::ValidationError("--timing-skew", e.what());
               }
           },
           "Under core, CLASS:N adds N cycles to every instruction of one class")
        ->group("");
}

// The options that all four modes accept. They carry the same group name as declare_run's, so
// --help lists both sets under one heading.
void declare_common(CLI::App& app, Command& cmd) {
    const char* group = "Run";
    app.add_option("--drivers", cmd.spec.drivers,
                   "Drivers in the chain, 1 or 4 (default: 4 when the image has GSdata4, else 1)")
        ->check(CLI::IsMember({1, 4}))
        ->option_text("1|4")
        ->group(group);
    // The clock turns times into cycles, 12 ms at the default 3e6 Hz being 36000 cycles; the range
    // check rules out zero and negative clocks before any such conversion.
    app.add_option("--clock", cmd.spec.clock_hz,
                   "Processor clock for the time axis, 1e3 to 1e10 Hz (default 3e6)")
        ->check(CLI::Range(1e3, 1e10))
        ->option_text("HZ")
        ->group(group);
}

// Only stores what was asked for; which of these a mode takes is up to kTable. No value gets a
// range check here.
void declare_outputs(CLI::App& app, sim::outputs::Options& opts) {
    const std::string group = "Outputs";
    app.add_option("--gif", opts.gif, "Animated preview of the lamps")->option_text("FILE.gif")->group(group);
    app.add_option("--timeline", opts.timeline, "The whole run in one picture, time running down")
        ->option_text("FILE.png")
        ->group(group);
    app.add_option("--timeline-slice", opts.timeline_slice_ms,
                   "Emulated time per timeline row in ms (default: automatic)")
        ->option_text("MS")
        ->group(group);
    app.add_option("--vcd", opts.vcd, "Value change dump of the data, sclk and latch lines")
        ->option_text("FILE.vcd")
        ->group(group);
    app.add_flag("--vcd-markers", opts.vcd_markers,
                 "Also write the frame number and effect as signals in the VCD")
        ->group(group);
    app.add_option("--vcd-frames", opts.vcd_frames,
                   "Trace only the lines up to the N-th latch (default 0: the whole run)")
        ->option_text("N")
        ->group(group);
    // Two names for one option: a lookup by either finds it, so kTable needs a row for --frame-log
    // alone.
    app.add_option("--frame-log,--frames", opts.frames,
                   "Frame log, one record per latch and driver (JSON Lines or CSV)")
        ->option_text("FILE.jsonl|FILE.csv")
        ->group(group);
    app.add_option("--snapshot", opts.snapshot, "The lamps as they are at the end of the run")
        ->option_text("FILE.png")
        ->group(group);
    app.add_flag("--live", opts.live, "Show the LEDs in the terminal while the run goes")->group(group);
    // Checked by make_sinks so that a bad value gives the outputs' own error line.
    app.add_option("--speed", opts.speed,
                   "GIF, live and browser views run N times faster than real time (default 1)")
        ->option_text("N")
        ->group(group);
    app.add_flag("--driver-scaling", opts.driver_scaling,
                 "Colours also apply the drivers' latched brightness (BC) and dot correction (DC)")
        ->group(group);
}

// Fills the checks' options with file names and texts as given. The --link-timing list is not
// taken apart here, so a bad key gets through the parse and is left to the code that uses it.
void declare_checks(CLI::App& app, sim::checks::CliOptions& opts) {
    const char* group = "Scenarios and checks";
    app.add_option("--scenario", opts.scenario,
                   "Scenario file: presses, waits and expectations in virtual time (see docs/scenarios.md);\n"
                   "exit 1 with the first failing step, 2 on a malformed file")
        ->type_name("FILE")
        ->group(group);
    app.add_option("--record", opts.record,
                   "Write the run's presses to FILE as a scenario that replays the run")
        ->type_name("FILE")
        ->group(group);
    app.add_option(
           "--compare", opts.compare,
           "Golden frame log (.jsonl as written by --frames): report the first differing frame and\n"
           "how many differ, exit 1 on a difference; without a stop option the run lasts as many frames")
        ->type_name("FRAMES.jsonl")
        ->group(group);
    app.add_flag("--link-report", opts.link_report,
                 "Report the link: bits per latch against the chain, protocol faults, frames per second,\n"
                 "frame time min/median/max, each pause between frames, and the bit step's timing:\n"
                 "sclk high and low, data set-up and hold, latch pulse, min/median/max in cycles and ns")
        ->group(group);
    app.add_option("--link-timing", opts.link_timing,
                   "Check the link timing against the driver's minimums in ns (no defaults; any of the\n"
                   "keys): list each violated one with its first 10 occurrences, exit 1 on a violation,\n"
                   "print the highest clock at which every given minimum holds; adds the link report")
        ->type_name("setup=NS,hold=NS,high=NS,low=NS,latch=NS")
        ->group(group);
    app.add_option("--summary-json", opts.summary_json,
                   "Write the summary and the link report as one JSON object (frames, cycles, what\n"
                   "stopped the run, faults, the effect runs, the link's figures)")
        ->type_name("FILE.json")
        ->group(group);
    app.add_option("--junit", opts.junit,
                   "With --scenario: write its steps as JUnit XML, one testcase per step; a failed\n"
                   "step's lamps go beside it as FILE-lineN.png")
        ->type_name("FILE.xml")
        ->group(group);
}

// The address stays text here and is parsed by the mode that serves. --watch is a plain flag: its
// need for --serve comes from its kTable row, not from the parser.
void declare_serve(CLI::App& app, Command& cmd) {
    app.add_option("--serve", cmd.serve_at,
                   "Show the board in a browser at [HOST:]PORT (HOST 127.0.0.1 unless given, PORT 0\n"
                   "picks a free one): the run goes in real time times --speed until Ctrl-C or a\n"
                   "stop option")
        ->option_text("[HOST:]PORT")
        ->group("Browser view");
    app.add_flag("--watch", cmd.watch,
                 "With --serve: start the run again from reset whenever IMAGE is replaced (a\n"
                 "rebuild); the page follows without a reload")
        ->group("Browser view");
}

// A text in opts.decode is what selects the decode mode in mode_of, with '-' counting as one.
// --map is declared here but serves the calibration too.
void declare_decode(CLI::App& app, sim::capture::CliOptions& opts) {
    const std::string group = "Capture";
    app.add_option("--decode", opts.decode,
                   "Decode a capture of the link lines instead of running an image: a VCD from a\n"
                   "logic analyser or a simulator, a sigrok session (.sr) or sigrok CSV; '-' reads\n"
                   "a VCD stream on standard input (sigrok-cli --continuous -O vcd | ...). Takes\n"
                   "the output options and --live, --serve, --compare, --link-report,\n"
                   "--link-timing, --drivers (default: from the bits per latch) and --clock\n"
                   "(the processor clock that cycle counts are given at)")
        ->option_text("CAPTURE.vcd")
        ->group(group);
    app.add_option("--map", opts.map,
                   "The capture's names of the lines, e.g. data=D0,sclk=D1,latch=D2 (default: the\n"
                   "signals named data, sclk and latch, in any scope, any case)")
        ->option_text("LINE=NAME,...")
        ->group(group);
}

// A text in opts.capture selects the calibration in mode_of; the other two options only tune it
// and are refused without it.
void declare_calibrate(CLI::App& app, sim::calibrate::CliOptions& opts) {
    app.add_option("--calibrate", opts.capture,
                   "Fit the clock, --flash-wait and --bus-wait of --timing core to a capture of the\n"
                   "board (CAPTURE.vcd, lines as for --decode, --map), running IMAGE from reset with\n"
                   "the capture's presses (or --press); exit 1 when no fit explains it")
        ->option_text("CAPTURE")
        ->group("Calibration");
    // The range holds for both waits, so pairs grow with its square: the default 3 gives 4 x 4 =
    // 16 pairs, the largest value, 15, gives 256.
    app.add_option("--calibrate-max-wait", opts.max_wait,
                   "Wait states tried for each of the two waits: 0..N (default 3)")
        ->check(CLI::Range(0u, 15u))
        ->option_text("N")
        ->group("Calibration");
    // Relative to the interval's length: 10 ppm of a 1 s pause is 10 us.
    app.add_option("--calibrate-drift", opts.drift_ppm,
                   "The board clock's allowed drift over the capture, ppm of each interval (default 10)")
        ->check(CLI::Range(0.0, 1e5))
        ->option_text("PPM")
        ->group("Calibration");
}

// Unlike --serve, --gdb is parsed during the parse itself, so a malformed address is reported
// before any mode starts.
void declare_debug(CLI::App& app, sim::debug::Options& opts) {
    const char* group = "Debugging";
    app.add_option_function<std::string>(
           "--gdb",
           [&opts](const std::string& text) {
               try {
                   const sim::serve::Listen at = sim::serve::parse_listen(text, "--gdb");
                   // Host and port are stored only once the whole text has parsed; run_serve tests
                   // the port to tell whether a debugger was asked for.
                   opts.gdb_host = at.host;
                   opts.gdb_port = at.port;
               } catch (const sim::serve::ListenError& e) {
                   // The form with one argument puts no option name in front of the message; the
                   // name was handed to parse_listen instead.
                   throw CLI::ValidationError(e.what());
               }
           },
           "Serve a GDB debugger on [HOST:]PORT (HOST 127.0.0.1 unless given, PORT 0 picks a\n"
           "free one) before the run: the core waits halted at reset; after a detach the run\n"
           "goes on to its stop option")
        ->option_text("[HOST:]PORT")
        ->group(group);
    app.add_option("--coverage", opts.coverage,
                   "Write an lcov tracefile of the firmware source that ran: lines, function\n"
                   "entries and branches, from the image's DWARF")
        ->option_text("FILE.info")
        ->group(group);
}

// ---------------------------------------------------------------- the option table

// Which modes use an option: a run of an image, the browser view, the
// decode of a capture, the calibration. An option a mode does not use is
// refused, never ignored.
struct Row {
    // The name as declared, dashes included. mode_of skips a row whose name the parser does not
    // know, and an option with no row, such as --config, is accepted in every mode.
    const char* option;
    // Indexed by the value of Mode, so the columns must keep the order of its enumerators. A row
    // with too few entries is filled up with false, which refuses the option in the modes left
    // out.
    std::array<bool, kModes> used;  // by Mode
};
// One-letter names keep the table's columns narrow enough to read down.
constexpr bool Y = true, N = false;
// Order matters when several options are refused, since mode_of reports the first row that fails.
// With IMAGE at the top, an image and --press given beside --decode yield the message about the
// image.
constexpr Row kTable[] = {
    //                         run serve decode calibrate
    {"IMAGE", {Y, Y, N, Y}},
    {"--press", {Y, Y, N, Y}},
    {"--presses", {Y, Y, N, Y}},
    {"--until-cycle", {Y, Y, N, N}},
    {"--until-ms", {Y, Y, N, N}},
    {"--until-frames", {Y, Y, N, N}},
    {"--effects-once", {Y, N, N, N}},
    {"--timing", {Y, Y, N, N}},
    {"--flash-wait", {Y, Y, N, N}},
    {"--bus-wait", {Y, Y, N, N}},
    {"--timing-skew", {Y, Y, N, Y}},
    {"--power-up", {Y, Y, N, Y}},
    {"--drivers", {Y, Y, Y, Y}},
    {"--clock", {Y, Y, Y, Y}},
    {"--gif", {Y, Y, Y, N}},
    {"--timeline", {Y, Y, Y, N}},
    {"--timeline-slice", {Y, Y, Y, N}},
    {"--vcd", {Y, Y, Y, N}},
    {"--vcd-markers", {Y, Y, Y, N}},
    {"--vcd-frames", {Y, Y, Y, N}},
    {"--frame-log", {Y, Y, Y, N}},
    {"--snapshot", {Y, Y, Y, N}},
    {"--live", {Y, N, Y, N}},
    {"--speed", {Y, Y, Y, N}},
    {"--driver-scaling", {Y, Y, Y, N}},
    {"--scenario", {Y, N, N, N}},
    {"--record", {Y, Y, N, N}},
    {"--compare", {Y, Y, Y, N}},
    {"--link-report", {Y, Y, Y, N}},
    {"--link-timing", {Y, Y, Y, N}},
    {"--summary-json", {Y, Y, N, N}},
    {"--junit", {Y, N, N, N}},
    {"--gdb", {Y, Y, N, N}},
    {"--coverage", {Y, Y, N, N}},
    {"--serve", {N, Y, Y, N}},
    {"--watch", {N, Y, N, N}},
    {"--decode", {N, N, Y, N}},
    {"--map", {N, N, Y, Y}},
    {"--calibrate", {N, N, N, Y}},
    {"--calibrate-max-wait", {N, N, N, Y}},
    {"--calibrate-drift", {N, N, N, Y}},
};

// Why a mode refuses what it does not use, after "OPTION cannot be combined with MODE".
std::string refusal(Mode mode, const std::string& option) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a mode is added.
    switch (mode) {
        case Mode::Run:
            // --map and --watch get their own sentences because other modes take them: the message
            // names the option that is lacking.
            if (option == "--map")
                return "--map names the lines of a capture: it needs --decode or --calibrate";
            if (option == "--watch")
                return "--watch starts the browser view's run again when IMAGE is replaced: it needs --serve";
            return option + " needs --calibrate";
        case Mode::Serve:
            // Singled out because the general sentence below, about running in real time until
            // stopped, would not explain why a scenario is refused.
            if (option == "--scenario")
                return "--scenario drives the run; it cannot be combined with --serve";
            return option +
                   " cannot be combined with --serve: the browser view runs in real time until Ctrl-C "
                   "or a stop option";
        case Mode::Decode:
            // IMAGE is a positional argument, so the general sentence about options would read
            // oddly for it.
            if (option == "IMAGE")
                return "--decode reads a capture instead of running an image: give one, not both";
            return option +
                   " cannot be combined with --decode: it takes the output options, --live, --serve, "
                   "--compare, --link-report, --link-timing, --map, --drivers and --clock; presses, stop "
                   "options, the time model, --scenario, --record, --gdb and --coverage need an image";
        case Mode::Calibrate:
            return option +
                   " cannot be combined with --calibrate: it takes IMAGE, --press, --presses, --map, "
                   "--drivers, "
                   "--clock and its own options (it fits the time model's wait states itself)";
    }
    // Every enumerator returns above; this gives the function a result for a value that has no
    // case.
    return option + " is not used here";
}

// The word that stands for a mode in messages; mode_of uses it to say which option made IMAGE
// necessary.
const char* mode_option(Mode m) {
    switch (m) {
        case Mode::Run: return "IMAGE";
        case Mode::Serve: return "--serve";
        case Mode::Decode: return "--decode";
        case Mode::Calibrate: return "--calibrate";
    }
    return "";
}

// True when the option has at least one value, whether typed or read from the --config file. A
// name that was never declared counts as not given instead of throwing.
bool given(const CLI::App& app, const char* name) {
    const CLI::Option* o = app.get_option_no_throw(name);
    return o != nullptr && o->count() > 0;
}

}  // namespace

void declare(CLI::App& app, Command& cmd) {
    // Optional for the parser, because --decode runs without an image; mode_of demands it for the
    // other modes.
    app.add_option("IMAGE", cmd.spec.image_path, "Firmware image (32-bit ARM ELF); none with --decode")
        ->option_text(" ");
    // The empty default name means that no file is read unless --config is given.
    app.set_config("--config", "",
                   "Read options from a TOML file: one KEY = VALUE line per option, named as on the\n"
                   "command line without the dashes (until-ms = 500, gif = \"out/run.gif\", press =\n"
                   "[\"12ms\", \"frame:480\"]); the command line wins over the file")
        ->option_text("FILE.toml");
    app.allow_config_extras(false);  // a misspelt key is an error, never ignored
    declare_stops(app, cmd);
    declare_run(app, cmd);
    declare_common(app, cmd);
    app.footer(
        "Without a stop option the run lasts 1000 ms of emulated time; --live with keys (on a\n"
        "terminal) and --serve run until stopped. --until-frames gives up after 60 s of\n"
        "emulated time without a frame.\n"
        "Exit status: 0 a clean run; 1 the emulated core faulted, a scenario step, --compare or\n"
        "--link-timing failed, or a capture shows protocol faults; 2 bad input, or an output\n"
        "that could not be written; 3 the stop was not reached (--until-frames that never came,\n"
        "--effects-once whose effects never start); 128+N stopped by signal N (130: Ctrl-C;\n"
        "the outputs are still complete).");
    declare_outputs(app, cmd.spec.outputs);
    declare_checks(app, cmd.spec.checks);
    declare_serve(app, cmd);
    declare_decode(app, cmd.capture);
    declare_calibrate(app, cmd.calibrate);
    declare_debug(app, cmd.spec.debug);
}

// Runs after a successful parse and before any mode function: it also sets cmd.serving, which
// run_decode relies on. Whatever it refuses leaves through tools::fail, so a returned mode has
// passed the table and, unless it is Decode, has an image path.
Mode mode_of(const CLI::App& app, Command& cmd) {
    // Comes before the table, so two stop options given with --decode are reported as a conflict
    // between themselves, not as unfit for decoding.
    if (const std::string conflict = stop_conflict(app); !conflict.empty()) tools::fail(conflict);
    // Taken from the option's presence and not from its text, so an empty address still counts as
    // serving; run_decode then falls back to port 0.
    cmd.serving = given(app, "--serve");
    Mode mode = Mode::Run;
    // Decode is tested before Serve because a decode may itself have a browser view: --decode with
    // --serve is a decode with cmd.serving set. Calibrate also goes ahead of Serve, so --serve
    // beside it is refused by the table.
    if (!cmd.capture.decode.empty()) {
        mode = Mode::Decode;
    } else if (!cmd.calibrate.capture.empty()) {
        mode = Mode::Calibrate;
    } else if (cmd.serving) {
        mode = Mode::Serve;
    }
    for (const Row& row : kTable) {
        const std::string name = row.option;
        const CLI::Option* o =
            name == "IMAGE" ? app.get_option_no_throw("IMAGE") : app.get_option_no_throw(row.option);
        // Only options really given are judged; a default value never causes a refusal.
        if (o == nullptr || o->count() == 0) continue;
        // The user may have typed either name of the frame log, so the message shows both. For
        // example, --gif under --calibrate finds false in the last column and stops here.
        if (!row.used[static_cast<size_t>(mode)])
            tools::fail(refusal(mode, name == "--frame-log" ? "--frame-log (--frames)" : name));
    }
    // Checked after the table, so an option that does not fit is named before a missing image.
    // Outside Run the message adds the mode's option, as in "with --serve".
    if (mode != Mode::Decode && cmd.spec.image_path.empty())
        tools::fail(std::string("IMAGE is required (or --decode CAPTURE.vcd)") +
                    (mode == Mode::Run ? "" : std::string(" with ") + mode_option(mode)));
    return mode;
}

namespace {

// Counts the fewest single-character insertions, deletions and replacements that turn a into b,
// keeping one row of the usual table. After pass i, row[j] is the distance between the first i
// characters of a and the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so
// the distance is 1.
size_t edit_distance(const std::string& a, const std::string& b) {
    // One entry more than b has characters: index 0 stands for the empty prefix, which also makes
    // an empty a or b work.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value one column to the left, which would otherwise be lost as
        // the row is overwritten in place.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Must be saved before the next line replaces it: it is the diagonal of the following
            // column.
            const size_t up = row[j];
            // In order: drop a character of a, insert one of b, or match the two, which is free
            // when they are equal and costs 1 when not.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The option most like `word` ("--untilms": "--until-ms"), or empty when none is close.
std::string nearest_option(const CLI::App& app, const std::string& word) {
    std::string best;
    size_t best_distance = SIZE_MAX;
    // Goes through everything declared, the hidden --timing-skew included. IMAGE has no long name
    // and so is never suggested.
    for (const CLI::Option* o : app.get_options()) {
        for (const std::string& name : o->get_lnames()) {
            const size_t d = edit_distance(word, "--" + name);
            // Strictly less, so of equally close names the one met first stays.
            if (d < best_distance) {
                best_distance = d;
                best = "--" + name;
            }
        }
    }
    // Allows 2 edits, or a quarter of the word's length if that is more. "--untilms" has 9
    // characters, so its limit is 2 and "--until-ms" at distance 1 passes; a word of 16 characters
    // may be 4 edits away.
    return best_distance <= std::max<size_t>(2, word.size() / 4) ? best : std::string();
}

}  // namespace

std::string explain(const CLI::App& app, const CLI::ParseError& e) {
    // Looked at first, so a clash of stop options is named even when the parser stopped at
    // something else.
    if (std::string conflict = stop_conflict(app); !conflict.empty()) return conflict;
    if (dynamic_cast<const CLI::ConfigError*>(&e) != nullptr) {
        // "INI was not able to parse KEY": a key of the config file that names no option.
        const std::string what = e.what();
        // Depends on the wording of CLI11's message. When "parse " is not in it, as for other
        // config errors, control falls through to the parser's own text at the end.
        const size_t at = what.rfind("parse ");
        if (at != std::string::npos) {
            // Skips the 6 characters of "parse " and keeps the rest as the key.
            const std::string key = what.substr(at + 6);
            // Config keys have no dashes, so they are added for the comparison and cut off again
            // in the answer: "untilms" leads to "--until-ms", shown as "until-ms".
            const std::string near = nearest_option(app, "--" + key);
            return "--config: '" + key + "' names no option" +
                   (near.empty() ? "" : " (did you mean " + near.substr(2) + "?)");
        }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // Looks for a leftover word with a dash before blaming a plain one, because an unknown
        // option's value may be left over along with it.
        for (const std::string& word : app.remaining()) {
            // Searching backwards from position 0 tests the first character only.
            if (word.rfind('-', 0) != 0) continue;
            // Cuts off an attached value, so "--untilms=500" is compared as "--untilms"; without
            // an equals sign find returns npos and the whole word stays.
            const std::string name = word.substr(0, word.find('='));
            const std::string near = nearest_option(app, name);
            return "unknown option " + name + (near.empty() ? "" : " (did you mean " + near + "?)") +
                   "; ledsim --help lists them";
        }
        const auto rest = app.remaining();
        // Only plain words are left over at this point, for instance the second of two image
        // names.
        if (!rest.empty()) return "unexpected argument '" + rest.front() + "': give one IMAGE";
    }
    return e.what();
}

void warn_about(const Command& cmd, std::ostream& err) {
    const std::string& log = cmd.spec.outputs.frames;
    // The length test comes first because size() - 5 would wrap around for a shorter name.
    // "run.json" matches from position 3; "run.jsonl" ends in "jsonl" and gives no warning.
    if (log.size() > 5 && log.compare(log.size() - 5, 5, ".json") == 0) {
        err << "ledsim: warning: --frame-log " << log
            << ": a frame log is JSON Lines, one object per line; name it .jsonl\n";
    }
}

std::string stop_conflict(const CLI::App& app) {
    std::vector<std::string> stops;
    // The names are collected in this order, not in that of the command line, so the message for a
    // given pair is the same however it was typed.
    for (const char* o : {"--until-cycle", "--until-ms", "--until-frames", "--effects-once"})
        if (given(app, o)) stops.emplace_back(o);
    if (stops.size() < 2) return {};
    // With three or four given, only the first two are named.
    return stops[0] + " excludes " + stops[1] + ": give at most one stop option";
}

// Returns the --press entries in the order given, followed by those of the file; nothing is sorted
// or merged here. Call it after parsing, when the clock has its final value: at 3e6 Hz "250us"
// means 750 cycles.
std::vector<sim::checks::Press> press_schedule(const Command& cmd) {
    std::vector<sim::checks::Press> schedule;
    for (const auto& p : cmd.press_texts) schedule.push_back(sim::checks::parse_press(p, cmd.spec.clock_hz));
    if (!cmd.presses_file.empty()) {
        auto more = sim::checks::read_presses(cmd.presses_file, cmd.spec.clock_hz);
        schedule.insert(schedule.end(), more.begin(), more.end());
    }
    return schedule;
}

}  // namespace ledsim
