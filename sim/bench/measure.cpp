// The benchmark's runs, one after the other; see measure.h.
#include "sim/bench/measure.h"

#include "sim/bench/runs.h"
#include "sim/bench/yardstick.h"
#include "sim/debug/coverage.h"

namespace sim::bench {

Figures measure(const sim::core::Image& fx_img, const sim::core::Image& quad_img, const BenchOptions& opts,
                const std::function<void(const std::string&)>& told) {
    auto note = [&told](const std::string& s) {
        if (told) told(s);
    };
    using sim::core::Timing;
    // The figures in instructions, and the runs set beside them, count one
    // cycle per instruction: the bit steps' targets are instructions, and
    // the yardstick replays the run's presses at the instruction counts
    // it took them at.
    sim::core::TimingOptions one;
    one.model = Timing::One;
    Figures f;
    f.clock_hz = opts.clock_hz;
    // Side by side: each access at its block's end first, so that neither run
    // gets the process's first-run costs alone.
    note("fxstrip: the run with each access at its block's end");
    f.block_end = effects_once(fx_img, {.exact_stamps = false, .timing = one});
    note("fxstrip: the run with every block left to the engine");
    f.engine = effects_once(fx_img, {.fast_blocks = false, .timing = one});
    f.run = effects_once(fx_img, {.timing = one, .note = note});
    // The core's time model side by side with one cycle per instruction.
    note("fxstrip: the run under --timing core");
    f.core_run = effects_once(fx_img, {});
    note("fxstrip: both models again");
    f.one_again = effects_once(fx_img, {.timing = one});
    f.core_again = effects_once(fx_img, {});
    if (opts.raw) f.slow = effects_once(fx_img, {.idle_skip = false, .timing = one, .note = note});
    {
        sim::debug::Coverage coverage(opts.fxstrip_path, fx_img);
        f.covered = effects_once(fx_img, {.timing = one, .observer = &coverage, .note = note});
    }
    note("yardstick: bare Unicorn over the same run");
    f.yardstick = run_yardstick(fx_img, f.run.presses, f.run.cycles);
    note("quadchain");
    f.chain = quadchain_frames(quad_img, one);
    f.core_chain = quadchain_frames(quad_img);
    note("the link's timing under both models");
    f.fx_link = {link_timing(fx_img, {.drivers = 1, .latches = 482, .press = true, .timing = one}),
                 link_timing(fx_img, {.drivers = 1, .latches = 482, .press = true})};
    f.chain_link = {link_timing(quad_img, {.drivers = 4, .latches = 3, .timing = one}),
                    link_timing(quad_img, {.drivers = 4, .latches = 3})};
    f.fxstrip_size = footprint(fx_img);
    f.quadchain_size = footprint(quad_img);
    note("");
    return f;
}

}  // namespace sim::bench
