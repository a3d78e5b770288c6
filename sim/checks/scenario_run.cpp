// Scenario runs: the runner that steps a scenario through the emulator in
// virtual time, the recorder that writes a run's presses as a scenario, and
// the session that ties both to ledsim's options.
#include "sim/checks/scenario.h"

#include "sim/checks/results.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "sim/checks/frame_checks.h"
#include "sim/core/decimal.h"
#include "sim/core/emulator.h"
#include "sim/effects/effects.h"
#include "sim/outputs/atomic_file.h"
#include "sim/outputs/error.h"

namespace sim::checks {

// ---------------------------------------------------------------- recorder

void Recorder::press_at(uint64_t cycle) { entries_.push_back({cycle, 0, true}); }

// The time is not known yet. The entry stays unresolved until latch() sees that frame.
void Recorder::press_after_frame(uint64_t frame) { entries_.push_back({0, frame, false}); }

// For a press whose time is already known: the entry is complete at once, but keeps its frame so
// that text() can write it as "after frame".
void Recorder::press_after_frame(uint64_t frame, uint64_t cycle) { entries_.push_back({cycle, frame, true}); }

// Latch indices count from 0 and frames from 1, so a press after frame 3 gets its time from the
// latch with index 2. Once resolved, an entry keeps its time.
void Recorder::latch(const model::Latch& latch, int) {
    for (Entry& e : entries_) {
        if (!e.resolved && e.frame == latch.index + 1) {
            e.cycle = latch.time;
            e.resolved = true;
        }
    }
}

// Builds a scenario that parse_scenario() can read back, so the words written here must follow its
// grammar. Presses whose frame never came have no time and are left out.
std::string Recorder::text(const std::string& image, double clock_hz,
                           const std::optional<core::TimingOptions>& timing) const {
    std::vector<Entry> done;
    for (const Entry& e : entries_)
        if (e.resolved) done.push_back(e);
    // Entries are stored in the order of the calls, which need not be the order in time. The
    // stable sort keeps that order for presses in the same cycle.
    std::stable_sort(done.begin(), done.end(),
                     [](const Entry& a, const Entry& b) { return a.cycle < b.cycle; });
    std::ostringstream out;
    out << "# Recorded by ledsim from a run of " << image << " at " << std::fixed << std::setprecision(0)
        << clock_hz << " Hz.\n"
        << "# Replays the run's presses; ends where the run ended.\n";
    // Must come before the first step, as the parser refuses a later timing line.
    if (timing) {
        out << "timing " << core::to_string(timing->model) << " flash-wait " << timing->flash_wait
            << " bus-wait " << timing->bus_wait << "\n";
    }
    for (const Entry& e : done) {
        // Frame 0 marks a press given by its cycle, since real frames start at 1. Cycles are
        // written as whole numbers, so a replay loses nothing to rounding.
        if (e.frame != 0) {
            out << "press after frame " << e.frame << "\n";
        } else {
            out << "press at " << e.cycle << "cycles\n";
        }
    }
    // Makes the replay run as long as the recording did, even if the last press came early.
    out << "wait until " << end_ << "cycles\n";
    return out.str();
}

void Recorder::write(const std::string& path, const std::string& image, double clock_hz,
                     const std::optional<core::TimingOptions>& timing) const {
    outputs::AtomicFile f(path);
    const std::string t = text(image, clock_hz, timing);
    // A short write throws before commit() is reached, so only complete text is committed.
    if (std::fwrite(t.data(), 1, t.size(), f.get()) != t.size()) {
        throw outputs::OutputError("cannot write '" + path + "'");
    }
    f.commit();
}

// ---------------------------------------------------------------- runner

namespace {

// Ends a step with what was seen at that point. run_scenario() catches this type alone and puts
// the file, line and step in front; other exceptions pass through it.
class Failed : public std::exception {
public:
    explicit Failed(std::string seen) : seen_(std::move(seen)) {}
    const char* what() const noexcept override { return seen_.c_str(); }

private:
    std::string seen_;
};

// The same R,G,B form that a scenario uses, so a value from a failure message can be copied into a
// step.
std::string rgb_text(const Rgb& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// Carries out one step at a time by running the emulator's virtual clock. step() returns if the
// step passed and throws Failed if not. The clock goes on from where the last step left it, so the
// order of the steps matters.
class Runner {
public:
    Runner(core::Emulator& emu, const effects::Tracker& effects, double clock_hz, Recorder* recorder,
           const std::function<void()>& press)
        : emu_(emu), effects_(effects), hz_(clock_hz), recorder_(recorder), press_(press) {
        // Looked up once. An image without the symbol leaves the address at 0, and only a step
        // that has to read the flag then fails.
        if (auto sym = emu.image().symbol("key_flag")) key_flag_addr_ = sym->address();
    }

    void step(const Step& s) {
        switch (s.op) {
            case Op::Press:
            case Op::Hold:
                reach(s.when);
                press();
                // A hold with a duration lets that time pass before the next step. An open hold
                // has 0 cycles here and returns right after the press.
                if (s.op == Op::Hold && s.cycles != 0) advance_to(emu_.cycles() + s.cycles);
                break;
            case Op::Release:
                reach(s.when);  // the contact opens: the button raises nothing on release
                break;
            case Op::Bounce:
                reach(s.when);
                // The first contact comes at once and the gap lies between contacts, so "bounce 3
                // spacing 1ms" presses at 0, 1 and 2 ms after the start.
                for (uint64_t n = 0; n < s.count; ++n) {
                    if (n != 0) advance_to(emu_.cycles() + s.cycles);
                    press();
                }
                break;
            case Op::WaitTime: advance_to(emu_.cycles() + s.cycles); break;
            case Op::WaitUntil:
                // A time equal to the current cycle passes at once; only an earlier one fails.
                if (s.cycles < emu_.cycles()) throw Failed("the clock already reads " + now());
                advance_to(s.cycles);
                break;
            // Relative to the frames sent so far: at frame 5, "wait frames 3" runs to frame 8.
            // WaitFrame below takes the number as absolute.
            case Op::WaitFrames: frames(emu_.latches() + s.count, s); break;
            case Op::WaitFrame:
                if (emu_.latches() > s.count)
                    throw Failed("frame " + std::to_string(s.count) + " has passed: " + now());
                frames(s.count, s);
                break;
            case Op::WaitEffect:
                until(
                    s, wait_timeout(s), false, true,
                    [&] { return emu_.effect() == static_cast<int>(s.count); },
                    [&] { return "effect " + std::to_string(emu_.effect()) + " running"; });
                break;
            case Op::WaitEffectChange: {
                // Must be read before the emulator runs on, as it is the state that the change is
                // measured against.
                const int from = current_selection();
                // A different effect counts as a change, and so does becoming idle, but only if
                // something was selected before. With `from` at 0 an idle device would otherwise
                // pass at once. A pause with key_flag still set is not a change.
                until(
                    s, wait_timeout(s), false, true,
                    [&] { return emu_.effect() != 0 ? emu_.effect() != from : idle() && from != 0; },
                    [&] { return "still effect " + std::to_string(from); });
                break;
            }
            case Op::ExpectEffect:
                // Without a timeout the limit is 0, which makes until() look once at the present
                // state.
                until(
                    s, s.timeout.value_or(0), false, true,
                    [&] { return s.count == 0 ? idle() : emu_.effect() == static_cast<int>(s.count); },
                    [&] {
                        return (emu_.effect() != 0 ? "effect " + std::to_string(emu_.effect()) + " running"
                                                   : std::string("no effect running")) +
                               ", key_flag " + std::to_string(key_flag());
                    });
                break;
            case Op::WaitIdle:
                until(
                    s, wait_timeout(s), false, true, [&] { return idle(); },
                    [&] {
                        return "effect " + std::to_string(emu_.effect()) + ", key_flag " +
                               std::to_string(key_flag());
                    });
                break;
            case Op::WaitLed:
            case Op::ExpectLed:
                // The two steps differ only in the default limit: a wait gets the long default, an
                // expectation is checked now. The LED can change only with a latch, so effect
                // changes are not watched.
                until(
                    s, s.op == Op::WaitLed ? wait_timeout(s) : s.timeout.value_or(0), true, false,
                    [&] { return has_frame(s.driver) && led(s.driver, s.led) == s.colour; },
                    [&] {
                        if (!has_frame(s.driver)) return no_frame(s.driver);
                        return "LED " + std::to_string(s.driver) + "." + std::to_string(s.led) + " shows " +
                               rgb_text(led(s.driver, s.led)) + ", expected " + rgb_text(s.colour);
                    });
                break;
            case Op::ExpectFrame:
                until(
                    s, s.timeout.value_or(0), true, false,
                    [&] { return has_frame(s.driver) && shown(s.driver) == s.frame; },
                    [&] { return has_frame(s.driver) ? frame_difference(s) : no_frame(s.driver); });
                break;
            case Op::ExpectKeyFlag: key_flag_step(s); break;
            case Op::ExpectSilence: silence(s); break;
            case Op::ExpectFrames:
                // Compares the count as it stands and lets no time pass.
                if (emu_.latches() != s.count) {
                    throw Failed(std::to_string(emu_.latches()) + " frames sent, expected " +
                                 std::to_string(s.count));
                }
                break;
        }
    }

    // The clock as shown in failures and the log. 250000 cycles at 16 MHz read as 15.625 ms.
    std::string now() const {
        std::ostringstream o;
        o << "cycle " << emu_.cycles() << " (" << std::fixed << std::setprecision(3)
          << static_cast<double>(emu_.cycles()) * 1000.0 / hz_ << " ms), frame " << emu_.latches();
        return o.str();
    }

private:
    // Step timeouts are already in cycles; only the default is in seconds and needs the clock.
    uint64_t wait_timeout(const Step& s) const {
        return s.timeout.value_or(static_cast<uint64_t>(hz_ * static_cast<double>(kDefaultWaitSeconds)));
    }

    // Follows each run of the emulator. Other stop reasons are not errors here, because the
    // callers test their own condition again.
    void check(core::StopReason r) {
        if (r == core::StopReason::Fault)
            throw Failed("the emulated core faulted: " + emu_.fault().describe());
        if (r == core::StopReason::Interrupted) throw Failed("interrupted");
    }

    // Recorded before the press is passed on, so the entry has the cycle in which the contact
    // closed. An empty press_ means that the emulator is pressed directly.
    void press() {
        if (recorder_) recorder_->press_at(emu_.cycles());
        if (press_) {
            press_();
        } else {
            emu_.press_now();
        }
    }

    // Runs again until the cycle is reached, in case a run stops earlier. A target that has passed
    // is no error and returns at once, so callers that care must check first.
    void advance_to(uint64_t cycle) {
        while (emu_.cycles() < cycle) check(emu_.run_until_cycle(cycle));
    }

    // Brings the clock to the moment of a button step. A step without a clause acts now. A moment
    // already passed fails rather than pressing late, but being exactly at the cycle or frame is
    // accepted.
    void reach(const When& w) {
        if (w.kind == When::AtCycle) {
            if (w.value < emu_.cycles()) {
                throw Failed("the time " + std::to_string(w.value) + " cycles has passed: " + now());
            }
            advance_to(w.value);
        } else if (w.kind == When::AfterFrame) {
            if (emu_.latches() > w.value) {
                throw Failed("frame " + std::to_string(w.value) + " has passed: " + now());
            }
            while (emu_.latches() < w.value) check(emu_.run_until_latches(w.value));
        }
    }

    void frames(uint64_t target, const Step& s) {
        // Fixed once, so the repeated runs below share one limit.
        const uint64_t deadline = emu_.cycles() + wait_timeout(s);
        // The target is tested before the deadline, so a frame that arrives in the last allowed
        // cycle still counts.
        while (emu_.latches() < target) {
            if (emu_.cycles() >= deadline) {
                throw Failed("timed out at " + now() + " waiting for frame " + std::to_string(target));
            }
            core::Until u;
            u.latches = target;
            u.cycle = deadline;
            check(emu_.run(u));
        }
    }

    // Runs until `holds` is true, looking after every latch and/or effect
    // change, for at most `timeout` cycles.
    template <typename Holds, typename Seen>
    void until(const Step&, uint64_t timeout, bool on_latch, bool on_effect, Holds holds, Seen seen) {
        // Fixed before the loop, so that events along the way do not extend the wait.
        const uint64_t deadline = emu_.cycles() + timeout;
        for (;;) {
            // Tested before the deadline. A timeout of 0 therefore still gives one look, and a
            // condition that comes true just at the deadline passes.
            if (holds()) return;
            if (emu_.cycles() >= deadline) {
                throw Failed((timeout == 0 ? "at " : "timed out at ") + now() + ": " + seen());
            }
            core::Until u;
            u.cycle = deadline;
            // Stops at the very next latch, so no frame goes by without a look.
            if (on_latch) u.latches = emu_.latches() + 1;
            u.effect_change = on_effect;
            check(emu_.run(u));
        }
    }

    // Reads the byte from the emulated memory anew on each call. An address of 0 means that the
    // image has no such symbol.
    int key_flag() const {
        if (key_flag_addr_ == 0) throw Failed("the image has no key_flag");
        return emu_.read_memory(key_flag_addr_, 1)[0];
    }
    // Both must be zero: between two runs of a selected effect none is running, but the flag is
    // still set. While an effect runs the flag is not read at all.
    bool idle() const { return emu_.effect() == 0 && key_flag() == 0; }
    int current_selection() const {
        if (emu_.effect() != 0) return emu_.effect();
        const auto& runs = effects_.runs();
        // In the pause between runs the last effect still counts as selected while the flag is
        // set, so a restart of the same effect is not taken for a change.
        if (!runs.empty() && key_flag() != 0) return runs.back().effect;
        return 0;
    }

    void key_flag_step(const Step& s) {
        const auto want = static_cast<int>(s.count);
        // Also makes the condition below safe to evaluate: if the symbol were absent, this call
        // would already have thrown, before the emulator runs.
        if (key_flag() == want) return;
        const uint64_t timeout = s.timeout.value_or(0);
        if (timeout == 0) throw Failed("at " + now() + ": key_flag is " + std::to_string(key_flag()));
        core::Until u;
        u.cycle = emu_.cycles() + timeout;
        // A byte in memory can change without a latch or an effect change, so until() would miss
        // it. The emulator tests this condition instead.
        u.condition = [&] { return key_flag() == want; };
        check(emu_.run(u));
        // The flag itself decides, whatever made the run stop.
        if (key_flag() != want) {
            throw Failed("timed out at " + now() + ": key_flag is " + std::to_string(key_flag()));
        }
    }

    // A span of s.cycles without a line change that starts within the timeout.
    void silence(const Step& s) {
        // The timeout limits when the span may begin, not when it ends. With the clock at 1000, a
        // span of 500 and a timeout of 300, a single change at 1200 moves the start to 1200, which
        // is within 1300, and the step passes at 1700.
        const uint64_t latest_start = emu_.cycles() + s.timeout.value_or(0);
        const auto& link = emu_.board().link;
        uint64_t start = std::max(emu_.cycles(), link.line_changes() ? link.last_change_time() : 0);
        for (;;) {
            // Without a timeout the latest start is the current cycle, so a single later change
            // within the span ends the step here.
            if (start > latest_start) {
                throw Failed("a link line changed at cycle " + std::to_string(link.last_change_time()) +
                             ", inside the span; no silence began in time; now " + now());
            }
            // The count is taken before the run and compared after it, which shows whether
            // anything changed in between.
            const uint64_t changes = link.line_changes();
            advance_to(start + s.cycles);
            // advance_to() runs the emulator, which moves the observer's count.
            // cppcheck-suppress knownConditionTrueFalse
            if (link.line_changes() == changes) return;
            // The earliest new start is the last change seen, so the search skips over earlier
            // changes in the span.
            start = link.last_change_time();
        }
    }

    // A driver shows a colour only once it has taken a grayscale frame.
    bool has_frame(int driver) const {
        const auto& st = emu_.board().link.shown();
        return driver >= 1 && static_cast<size_t>(driver) <= st.size() &&
               st[static_cast<size_t>(driver - 1)].has_gs;
    }
    static std::string no_frame(int driver) {
        return "driver " + std::to_string(driver) + " has taken no grayscale frame yet";
    }
    // Gives all zeros for a driver out of range, the same as a dark one, so callers ask
    // has_frame() first.
    std::array<uint16_t, 48> shown(int driver) const {
        const auto& st = emu_.board().link.shown();
        if (driver < 1 || static_cast<size_t>(driver) > st.size()) return {};
        return st[static_cast<size_t>(driver - 1)].gs;
    }
    Rgb led(int driver, int n) const {
        const auto f = shown(driver);
        // Three channels to an LED: LED 5 has channels 15, 16 and 17. The parser keeps n within 0
        // to 15, which keeps the index below 48.
        const size_t i = 3 * static_cast<size_t>(n);
        return {f[i], f[i + 1], f[i + 2]};
    }
    // Names the first wrong channel and counts all of them. Channel 16 is reported as green of LED
    // 5, from 16 % 3 = 1 and 16 / 3 = 5.
    std::string frame_difference(const Step& s) const {
        const auto f = shown(s.driver);
        // 48 is one past the last channel and means that no difference has been found.
        size_t differing = 0, first = 48;
        for (size_t i = 0; i < 48; ++i) {
            if (f[i] != s.frame[i]) {
                ++differing;
                if (first == 48) first = i;
            }
        }
        if (first == 48) return "frame matches";
        static const char* const kColour[] = {"red", "green", "blue"};
        return "driver " + std::to_string(s.driver) + " shows channel " + std::to_string(first) + " (" +
               kColour[first % 3] + " of LED " + std::to_string(first / 3) +
               ") = " + std::to_string(f[first]) + ", expected " + std::to_string(s.frame[first]) + "; " +
               std::to_string(differing) + " of 48 channels differ";
    }

    core::Emulator& emu_;
    const effects::Tracker& effects_;
    double hz_;
    // May be null, in which case presses are not recorded by the runner.
    Recorder* recorder_;
    // Refers to the caller's function, which must live as long as the Runner.
    const std::function<void()>& press_;
    uint32_t key_flag_addr_ = 0;
};

}  // namespace

// Runs the steps in order and stops at the first that fails. The result holds an entry for each
// step that was started; those after a failure are only counted.
ScenarioResult run_scenario(const Scenario& scenario, core::Emulator& emu, const effects::Tracker& effects,
                            double clock_hz, std::ostream* log, Recorder* recorder,
                            const std::function<void()>& press) {
    Runner runner(emu, effects, clock_hz, recorder, press);
    ScenarioResult result;
    result.suite.name = scenario.name;
    for (const Step& s : scenario.steps) {
        const uint64_t before = emu.cycles();
        // Added before the step runs, so a failed step is in the report too. The reference is used
        // only within this round, as the next emplace_back may move the entries.
        StepResult& done = result.suite.steps.emplace_back();
        done.line = s.line;
        done.text = s.text;
        try {
            runner.step(s);
            done.seconds = static_cast<double>(emu.cycles() - before) / clock_hz;
        } catch (const Failed& f) {
            // Virtual time again, so a failed step shows how long it ran before it gave up.
            done.seconds = static_cast<double>(emu.cycles() - before) / clock_hz;
            result.exit_code = 1;
            result.failure =
                scenario.name + ":" + std::to_string(s.line) + ": failed: " + s.text + ": " + f.what();
            done.failure = result.failure;
            // All steps less those passed and the failed one: with 10 steps and 3 passed, 6 are
            // skipped.
            result.suite.skipped = scenario.steps.size() - result.steps_passed - 1;
            if (log)
                *log << "  FAIL " << std::setw(4) << s.line << "  " << s.text << "\n"
                     << result.failure << "\n";
            return result;
        }
        ++result.steps_passed;
        if (log)
            *log << "  ok   " << std::setw(4) << s.line << "  " << s.text << "   [" << runner.now() << "]\n";
    }
    if (log)
        *log << scenario.name << ": " << result.steps_passed
             << (result.steps_passed == 1 ? " step" : " steps") << " passed\n";
    return result;
}

// ---------------------------------------------------------------- ledsim

struct RunChecks::Parts {
    // Copies of the caller's settings, needed again in attach() and finish(). The optional parts
    // below are filled only if the options ask for them.
    CliOptions opts;
    core::RunInfo info;
    core::TimingOptions timing;
    std::optional<Scenario> scenario;
    std::optional<checks::FrameChecks> checks;
    std::optional<Recorder> recorder;
    std::optional<LampsNow> lamps;    // for the picture of a failed step (--junit)
    std::vector<SuiteResult> suites;  // the scenario as it ran (--junit)
};

RunChecks::RunChecks(const CliOptions& opts, const core::RunInfo& info, const core::TimingOptions& timing)
    : p_(std::make_unique<Parts>()) {
    p_->opts = opts;
    p_->info = info;
    p_->timing = timing;
    // Read in the constructor, so an error in the scenario shows before the emulator runs.
    if (!opts.scenario.empty()) p_->scenario = read_scenario(opts.scenario, {info.clock_hz, info.drivers});
    p_->checks.emplace(opts, info);
    if (!opts.record.empty()) {
        // An output path that cannot be written shows now instead of after a long run.
        outputs::check_writable(opts.record);
        p_->recorder.emplace();
    }
    if (!opts.junit.empty()) {
        outputs::check_writable(opts.junit);
        p_->lamps.emplace(info);
    }
}

// Defined here because unique_ptr needs the complete Parts to delete it, and the header has only
// its declaration.
RunChecks::~RunChecks() = default;

// Call it before the emulator runs, or frames and line changes would be missed. The sinks belong
// to this object, so it must stay alive while the emulator uses them.
void RunChecks::attach(core::Emulator& emu) {
    for (core::FrameSink* s : p_->checks->begin()) emu.add_sink(*s);
    if (p_->checks->wants_timing()) {
        // Measuring is switched on only if a check needs it, and before the check is given the
        // results.
        emu.board().link.measure_timing(true);
        p_->checks->use_timing(emu.board().link.timing());
    }
    if (p_->recorder) {
        emu.add_sink(*p_->recorder);
        p_->recorder->begin(p_->info);
    }
    if (p_->lamps) {
        emu.add_sink(*p_->lamps);
        p_->lamps->begin(p_->info);
    }
}

bool RunChecks::has_scenario() const { return p_->scenario.has_value(); }

// Empty both without a scenario and for a scenario without a timing line; has_scenario() tells the
// two apart.
std::optional<core::TimingOptions> RunChecks::scenario_timing() const {
    if (!p_->scenario) return std::nullopt;
    return p_->scenario->timing;
}

std::optional<uint64_t> RunChecks::frames_needed() const { return p_->checks->frames_expected(); }

// Does nothing unless a recording was asked for, so callers need not check.
void RunChecks::pressed_at(uint64_t cycle) {
    if (p_->recorder) p_->recorder->press_at(cycle);
}

void RunChecks::pressed_after_frame(uint64_t frame, uint64_t cycle) {
    if (p_->recorder) p_->recorder->press_after_frame(frame, cycle);
}

int RunChecks::run_scenario(core::Emulator& emu, const effects::Tracker& effects, std::ostream& out,
                            const std::function<void()>& press) {
    if (!p_->scenario) return 0;
    const size_t steps = p_->scenario->steps.size();
    out << "scenario " << p_->scenario->name << " (" << steps << (steps == 1 ? " step" : " steps") << ")\n";
    // The press makes its way to the recorder as every other contact does.
    ScenarioResult r =
        checks::run_scenario(*p_->scenario, emu, effects, p_->info.clock_hz, &out, nullptr, press);
    if (p_->lamps) {
        // The failed step's picture beside the report: REPORT-LINE.png.
        for (StepResult& st : r.suite.steps) {
            // The run stops at the first failure, so at most one step gets a picture.
            if (st.failure.empty()) continue;
            std::string base = p_->opts.junit;
            if (const size_t dot = base.find_last_of('.');
                dot != std::string::npos && base.find('/', dot) == std::string::npos)
                base.erase(dot);
            st.picture = base + "-line" + std::to_string(st.line) + ".png";
            p_->lamps->write(st.picture, emu.cycles());
        }
        // Copied after the picture's name is set, so the report written by finish() can refer to
        // it.
        p_->suites.push_back(r.suite);
    }
    const std::optional<uint64_t> golden = p_->checks->frames_expected();
    // A failed scenario does not run on, and without a golden log there is nothing to run on for.
    if (r.exit_code != 0 || !golden) return r.exit_code;
    // The golden log may reach further than the scenario: run on until it is
    // complete (a run that never gets there shows as missing frames).
    const uint64_t limit =
        emu.cycles() + static_cast<uint64_t>(p_->info.clock_hz * static_cast<double>(kDefaultWaitSeconds));
    while (emu.latches() < *golden && emu.cycles() < limit) {
        core::Until u;
        u.latches = *golden;
        u.cycle = limit;
        const core::StopReason why = emu.run(u);
        // Ends only the extra run. The return value stays 0, and the frame checks in finish()
        // judge what was sent.
        if (why == core::StopReason::Fault || why == core::StopReason::Interrupted) break;
    }
    return 0;
}

// Call it once the run is over. The status of the frame checks is kept until the end, so the
// report and the recording are written even if those checks fail.
int RunChecks::finish(uint64_t end_cycle, std::ostream& out) {
    const int status = p_->checks->finish(end_cycle, out);
    if (!p_->opts.junit.empty()) {
        write_junit(p_->opts.junit, p_->suites);
        out << "wrote the scenario's steps as JUnit XML to " << p_->opts.junit << "\n";
    }
    if (p_->recorder) {
        // Sets the end before write(), because the last line of the recording needs it.
        p_->recorder->end(end_cycle);
        // Writes the timing that this run used, so a replay can use the same time model.
        p_->recorder->write(p_->opts.record, p_->info.image, p_->info.clock_hz, p_->timing);
        out << "recorded the presses to " << p_->opts.record << "\n";
    }
    return status;
}

}  // namespace sim::checks
