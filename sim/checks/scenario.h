// Scenario files for ledsim: button presses and expectations on what the LEDs
// show, run in virtual time against the emulated board.
//
// One step per line; '#' starts a comment. Steps run in order and time only
// moves forward. Times carry a unit at the assumed clock: 250000cycles, 80us,
// 12ms, 1.5s. LEDs are L (driver 1) or D.L (driver D of the chain, 1-based),
// L = 0..15; colours are R,G,B grayscale values (0..65535) or "off".
//
//   press   [at TIME | after frame N]
//   hold    [at TIME | after frame N] [for TIME]      contact held (until release)
//   release [at TIME | after frame N]
//   bounce N [spacing TIME] [at TIME | after frame N]  N contacts, TIME apart
//   wait TIME                                          let TIME pass
//   wait until TIME                                    until the run's clock reads TIME
//   wait frames N [timeout TIME]                       until N more frames latched
//   wait frame N [timeout TIME]                        until the run's N-th frame
//   wait effect K|change [timeout TIME]                until routine K runs / another runs
//   wait idle [timeout TIME]                           no routine runs and key_flag is 0
//   wait led LED COLOUR [timeout TIME]                 until the LED shows the colour
//   expect led LED COLOUR [timeout TIME]
//   expect frame [driver D] all COLOUR | V0 .. V47 [timeout TIME]
//   expect key_flag V [timeout TIME]
//   expect effect K|idle [timeout TIME]               routine K runs / idle (as wait idle)
//   expect silence TIME [timeout TIME]                 no link line changes for TIME
//   expect frames N                                    exactly N frames so far
//
// A line "timing core|one [flash-wait N] [bus-wait N]" before the first step
// names the time model the scenario's cycles were written under; a run under
// another is refused (a recording names the model it was made under).
//
// A wait fails when its timeout (default 60 s) passes first; an expectation
// must hold now, or, with a timeout, come true within it.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/stream.h"
#include "sim/core/timing.h"

namespace sim::core {
class Emulator;
}
namespace sim::effects {
class Tracker;
}

namespace sim::checks {

// What the parser needs to know about the run: the clock for times, and the
// chain length for LED addresses.
struct Context {
    double clock_hz = 3e6;
    int drivers = 1;
};

// A malformed scenario. what() is the one line for the user:
// "FILE:LINE:COLUMN: MESSAGE".
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& file, int line, int column, const std::string& message);
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    int column() const { return column_; }
    const std::string& message() const { return message_; }

private:
    std::string file_, message_;
    int line_, column_;
};

// A time token ("250000cycles", "80us", "12ms", "1.5s") in cycles at the clock;
// std::nullopt with `why` set when it is not one.
std::optional<uint64_t> parse_time(const std::string& token, double clock_hz, std::string* why = nullptr);

enum class Op : uint8_t {
    Press,
    Hold,
    Release,
    Bounce,
    WaitTime,
    WaitUntil,
    WaitFrames,
    WaitFrame,
    WaitEffect,
    WaitEffectChange,
    WaitIdle,
    WaitLed,
    ExpectLed,
    ExpectFrame,
    ExpectKeyFlag,
    ExpectEffect,
    ExpectSilence,
    ExpectFrames,
};

struct When {
    enum Kind : uint8_t { Now, AtCycle, AfterFrame } kind = Now;
    uint64_t value = 0;  // cycle, or frame number (1 = after the first latch)
    bool operator==(const When&) const = default;
};

using Rgb = std::array<uint16_t, 3>;

struct Step {
    Op op = Op::Press;
    int line = 0;
    std::string text;                 // the line as written, without comment
    When when;                        // presses
    uint64_t count = 0;               // bounce contacts, frames, effect, key_flag value
    uint64_t cycles = 0;              // wait / hold duration, bounce spacing, silence span, until time
    std::optional<uint64_t> timeout;  // cycles
    int driver = 1;                   // LED and frame expectations (1-based)
    int led = 0;
    Rgb colour{};
    std::array<uint16_t, 48> frame{};
};

struct Scenario {
    std::string name;  // file name, for reports
    std::vector<Step> steps;
    std::optional<core::TimingOptions> timing;  // its timing line, if it has one
    int timing_line = 0;
};

// Throws ParseError.
Scenario parse_scenario(const std::string& text, const std::string& name, const Context& ctx);
Scenario read_scenario(const std::string& path, const Context& ctx);

inline constexpr uint64_t kDefaultWaitSeconds = 60;

// Writes the presses that a run was given as a scenario that replays it: one
// press per line at the cycle the board took it (or right after its frame),
// then a wait until the run's end. A press is taken at the start of a block,
// where a replay's run stops too, so the replay presses at the same cycles,
// however close together. A FrameSink so that it learns the frame times.
class Recorder : public core::FrameSink {
public:
    void press_at(uint64_t cycle);           // a contact the board took when the clock read `cycle`
    void press_after_frame(uint64_t frame);  // a contact made right after latch `frame` (1-based)
    void press_after_frame(uint64_t frame, uint64_t cycle);  // the same, made already (at `cycle`)
    void latch(const model::Latch& latch, int effect) override;
    void end(uint64_t cycle) override { end_ = cycle; }

    // The scenario text; `image` and the clock go into its header comment,
    // the time model into its timing line (none: no timing line).
    std::string text(const std::string& image, double clock_hz,
                     const std::optional<core::TimingOptions>& timing = std::nullopt) const;
    // Writes text() to `path` as a whole (no partial file); throws OutputError.
    void write(const std::string& path, const std::string& image, double clock_hz,
               const std::optional<core::TimingOptions>& timing = std::nullopt) const;

private:
    struct Entry {
        uint64_t cycle;  // when it happened (for the order)
        uint64_t frame;  // 0: a press at `cycle`
        bool resolved;
    };
    std::vector<Entry> entries_;
    uint64_t end_ = 0;
};

// One step of a scenario as it ran.
struct StepResult {
    int line = 0;
    std::string text;
    double seconds = 0;   // emulated time the step took
    std::string failure;  // empty: it held
    std::string picture;  // the lamps when it failed (a PNG path), or empty
};
struct SuiteResult {
    std::string name;  // the scenario's file
    std::vector<StepResult> steps;
    size_t skipped = 0;  // steps after the failing one (not run)
};

struct ScenarioResult {
    int exit_code = 0;    // 0 every step held, 1 a step failed
    std::string failure;  // one line: the step, its expectation and what was seen
    size_t steps_passed = 0;
    SuiteResult suite;  // step by step, for --junit
};

// Runs the scenario's steps on `emu` from where it stands. Writes one line per
// step to `log` (when given) and, on failure, the failure line. Presses are
// also reported to `recorder` when given.
// Effects are read from `effects`, the tracker of `emu`'s effect routines.
// `press` makes a press now (empty: `emu`'s own press_now()).
ScenarioResult run_scenario(const Scenario& scenario, core::Emulator& emu, const effects::Tracker& effects,
                            double clock_hz, std::ostream* log, Recorder* recorder = nullptr,
                            const std::function<void()>& press = {});

// ---------------------------------------------------------------- ledsim

// The options these add to ledsim's command line.
struct CliOptions {
    std::string scenario;      // --scenario FILE: run the file's steps; exit 1 on the first failing one
    std::string record;        // --record FILE: write the run's presses as a scenario that replays it
    std::string compare;       // --compare FRAMES.jsonl: compare the frames with a golden frame log
    bool link_report = false;  // --link-report
    std::string link_timing;   // --link-timing setup=NS,...: minimums to check (implies the link report)
    std::string junit;         // --junit FILE.xml: the scenario's steps as JUnit XML
    std::string summary_json;  // --summary-json FILE.json: the summary and the link report as JSON
};

// What the options add to one run. Made before the run: reads the scenario
// and the golden log, checks the record path (throws ParseError or
// OutputError, for exit status 2).
class RunChecks {
public:
    // `timing`: the run's time model, for the recording's timing line.
    RunChecks(const CliOptions& opts, const core::RunInfo& info, const core::TimingOptions& timing);
    ~RunChecks();
    RunChecks(const RunChecks&) = delete;
    RunChecks& operator=(const RunChecks&) = delete;

    // Adds the comparison, link report and recorder to `emu`'s sinks and
    // begins them.
    void attach(core::Emulator& emu);
    bool has_scenario() const;
    // The time model the scenario names (its timing line), if it names one.
    std::optional<core::TimingOptions> scenario_timing() const;
    // Frames the golden log holds: the run's length when nothing else sets it.
    std::optional<uint64_t> frames_needed() const;

    // Every contact the board took, for --record: at a cycle, or right after a frame.
    void pressed_at(uint64_t cycle);
    void pressed_after_frame(uint64_t frame, uint64_t cycle);

    // Runs the scenario from where `emu` stands, pressing through `press`;
    // step lines go to `out`. Returns 0, or 1 when a step failed (the
    // failure line went to `out`).
    int run_scenario(core::Emulator& emu, const effects::Tracker& effects, std::ostream& out,
                     const std::function<void()>& press);

    // After the run: ends the sinks at `end_cycle`, prints the comparison and
    // the link report, writes the recorded scenario. Returns 0, or 1 when the
    // frames differ from the golden log or a --link-timing minimum is violated. Throws OutputError when the
    // record file cannot be written.
    int finish(uint64_t end_cycle, std::ostream& out);

private:
    struct Parts;
    std::unique_ptr<Parts> p_;
};

}  // namespace sim::checks
