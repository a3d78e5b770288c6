// The benchmark's runs, one after the other; see measure.h.
#include "sim/bench/measure.h"

#include "sim/bench/runs.h"
#include "sim/bench/yardstick.h"
#include "sim/debug/coverage.h"

namespace sim::bench {

namespace {

// The share of the runs done, and the text of the one under way.
class Steps {
public:
    Steps(sim::outputs::ProgressLine* line, int total) : line_(line), total_(total) {}
    // The next run begins.
    void next(const std::string& what) {
        ++begun_;
        if (line_ != nullptr) line_->show_now(fraction(), what);
    }
    // What a run says of itself while it runs (which effect).
    std::function<void(const std::string&)> note() {
        return [this](const std::string& what) {
            if (line_ != nullptr) line_->show(fraction(), what);
        };
    }

private:
    double fraction() const { return static_cast<double>(begun_ - 1) / total_; }
    sim::outputs::ProgressLine* line_;
    int total_;
    int begun_ = 0;
};

}  // namespace

Figures measure(const sim::core::Image& fx, const sim::core::Image& quad, const BenchOptions& opts,
                sim::outputs::ProgressLine* line) {
    // Eight runs of the 13 effects (one of them only with `raw`), the
    // yardstick, two of quadchain, four of the link's timing.
    Steps step(line, opts.raw ? 15 : 14);
    // The figures in instructions, and the runs set beside them, count one
    // cycle per instruction: the bit steps' targets are instructions, and
    // the yardstick replays the run's presses at the instruction counts it
    // took them at.
    sim::core::TimingOptions one;
    one.model = sim::core::Timing::One;
    Figures f;
    f.clock_hz = opts.clock_hz;
    // Side by side: each access at its block's end first, so that neither run
    // gets the process's first-run costs alone.
    step.next("fxstrip: the run with each access at its block's end");
    f.block_end = effects_once(fx, {.exact_stamps = false, .timing = one});
    step.next("fxstrip: the run with every block left to the engine");
    f.engine = effects_once(fx, {.fast_blocks = false, .timing = one});
    step.next("fxstrip: the run");
    f.run = effects_once(fx, {.timing = one, .note = step.note()});
    // The core's time model side by side with one cycle per instruction.
    step.next("fxstrip: the run under --timing core");
    f.core_run = effects_once(fx, {});
    step.next("fxstrip: both models again");
    f.one_again = effects_once(fx, {.timing = one});
    step.next("fxstrip: both models again");
    f.core_again = effects_once(fx, {});
    if (opts.raw) {
        step.next("fxstrip: the run without idle skipping");
        f.slow = effects_once(fx, {.idle_skip = false, .timing = one, .note = step.note()});
    }
    {
        step.next("fxstrip: the run with coverage");
        sim::debug::Coverage coverage(opts.fxstrip_path, fx);
        f.covered = effects_once(fx, {.timing = one, .observer = &coverage, .note = step.note()});
    }
    step.next("yardstick: bare Unicorn over the same run");
    f.yardstick = run_yardstick(fx, f.run.presses, f.run.cycles);
    step.next("quadchain");
    f.chain = quadchain_frames(quad, one);
    step.next("quadchain under --timing core");
    f.core_chain = quadchain_frames(quad);
    step.next("the link's timing under both models");
    const LinkSpreads fx_one = link_timing(fx, {.drivers = 1, .latches = 482, .press = true, .timing = one});
    step.next("the link's timing under both models");
    f.fx_link = {fx_one, link_timing(fx, {.drivers = 1, .latches = 482, .press = true})};
    step.next("the link's timing under both models");
    const LinkSpreads chain_one = link_timing(quad, {.drivers = 4, .latches = 3, .timing = one});
    step.next("the link's timing under both models");
    f.chain_link = {chain_one, link_timing(quad, {.drivers = 4, .latches = 3})};
    f.fxstrip_size = footprint(fx);
    f.quadchain_size = footprint(quad);
    if (line != nullptr) line->done();
    return f;
}

}  // namespace sim::bench
