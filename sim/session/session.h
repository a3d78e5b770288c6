// One run of an image: the session owns the image, the emulator, the effect
// tracker, the summary, the outputs, the checks and the debugger, all made
// from one Spec. Every press goes through its press API, whoever makes it
// (the command line, the live keys, the browser, Python, a scenario, the
// soak), so the recording, the summary and the checks see them all alike.
// run() goes to a stop in slices of 50 ms of emulated time; finish() ends
// the outputs and checks and says how the run ended.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "sim/checks/link_report.h"
#include "sim/checks/summary.h"
#include "sim/core/cancel.h"
#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/effects/effects.h"
#include "sim/outputs/progress.h"
#include "sim/session/spec.h"

namespace sim::outputs {
class LiveSink;
}

namespace sim::session {

// How a run ended, and the exit status that follows from it.
struct Ending {
    Outcome outcome;
    std::string stopped_by;      // as the summary says it
    bool output_failed = false;  // an output could not be finished
    bool faulted = false;        // the emulated core faulted
    bool checks_failed = false;  // a scenario step, a --compare or a protocol check
    bool interrupted = false;    // a signal (not the live view's q key)
    bool stop_not_reached = false;
    int signal = 0;
    // 2 an output could not be finished, 1 the core faulted or a check
    // failed, 128 + the signal's number when stopped by one, 3 when the
    // stop was not reached (a frame count that never came), else 0.
    int status() const;
};

class Session {
public:
    // Checks what the run is made of, loads the image, opens every output and check and,
    // when asked for, the coverage file: bad input throws before anything
    // runs (SpecError, core::LoadError, outputs::OutputError,
    // checks::ParseError, ...). The emulator stands at reset.
    explicit Session(const Spec& spec);
    // The same with the image given (already loaded); spec.image_path names it.
    Session(Spec spec, core::Image image);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Spec& spec() const { return spec_; }
    const core::RunInfo& info() const { return info_; }
    const core::Image& image() const { return image_; }
    core::Emulator& emu() { return *emu_; }
    const core::Emulator& emu() const { return *emu_; }
    const effects::Tracker& effects() const { return *effects_; }
    const checks::Summary& summary() const { return summary_; }
    bool has_scenario() const;
    outputs::LiveSink* live() const { return live_; }
    // The one token the run stops on: a signal handler, a page or another
    // thread requests it; the emulator stops at its next block.
    core::Cancel& cancel() { return cancel_; }

    // A further sink (the browser's view, Python's frame store), begun now;
    // not owned.
    void add_sink(core::FrameSink& sink);

    // Presses. A cycle that has passed, or a frame already latched, presses
    // now. Each contact reaches the recording, the summary and the checks
    // when the board takes it.
    void press_now();
    void press_at(uint64_t cycle);
    void press_after_frame(uint64_t frame);
    // A bouncing contact: `contacts` closings `spacing` cycles apart, the
    // first at `from` (a cycle passed: now).
    void bounce(uint64_t contacts, uint64_t spacing, uint64_t from);
    // The contact closes at `from` and stays closed: the button raises its
    // interrupt on closing only, so a hold is one press and its release none.
    void hold(uint64_t from);
    uint64_t presses() const { return presses_; }  // contacts the board took

    // A debugger first, when the run asks for one; false when it killed the run.
    bool debug(std::ostream& log);

    // Runs from where the emulator stands to `stop`, with `progress` shown
    // between slices (nullptr: none). Stops early on cancel().
    Outcome run(const Stop& stop, Progress* progress = nullptr);
    // The run as given: its scenario (step lines to `log`), or its stop (none:
    // 1000 ms, or as many frames as the golden log holds; with the live
    // view's keys, until q).
    Outcome run(Progress* progress, std::ostream* log);
    // Runs to an absolute cycle (not bounded by the run's own stop): for
    // front ends that pace the run themselves. Returns why it stopped.
    core::StopReason run_until(const core::Until& until);

    // After the run: the outputs finished, the summary, coverage and checks
    // printed to `out`, errors of outputs to `err`.
    Ending finish(const Outcome& outcome, std::ostream& out, std::ostream& err, int signal = 0);

private:
    void pressed(uint64_t cycle, uint64_t after_frame);
    void connect_live();

    Spec spec_;
    core::Image image_;
    core::RunInfo info_;
    std::vector<std::unique_ptr<core::FrameSink>> sinks_;
    std::unique_ptr<checks::RunChecks> checks_;
    std::unique_ptr<debug::DebugSession> debugging_;
    core::Cancel cancel_;  // before the emulator, which watches it
    std::unique_ptr<core::Emulator> emu_;
    std::unique_ptr<effects::Tracker> effects_;
    checks::Summary summary_;
    std::unique_ptr<checks::LinkReport> json_link_;  // --summary-json's link figures
    outputs::LiveSink* live_ = nullptr;
    uint64_t presses_ = 0;
    std::multiset<uint64_t> asked_;  // cycles of presses asked for and not yet taken
    uint64_t taken_ = 0;             // the latest cycle a contact was taken at
    bool scenario_failed_ = false;
};

}  // namespace sim::session
