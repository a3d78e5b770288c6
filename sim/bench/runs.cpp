// The measured runs of the benchmark on the emulated core.
#include "sim/bench/runs.h"

#include <chrono>

#include "sim/effects/effects.h"

namespace sim::bench {

namespace {
constexpr uint64_t kQuadchainRun = 3'000'000;  // cycles: its three frames and the final loop

}  // namespace

EffectsRun effects_once(const sim::core::Image& fxstrip, const EffectsRunOptions& run) {
    sim::core::Options opts;
    opts.timing = run.timing;
    opts.keep_latches = 4;
    opts.idle_skip = run.idle_skip;
    opts.exact_stamps = run.exact_stamps;
    opts.fast_blocks = run.fast_blocks;
    sim::core::Emulator emu(fxstrip, opts);
    sim::effects::Tracker effects(emu);
    emu.observe(run.observer);
    sim::core::CallTimer gs, ctl;
    emu.follow_calls("SendGSData", gs);
    emu.follow_calls("SendControlData", ctl);
    EffectsRun r;
    const auto t0 = std::chrono::steady_clock::now();
    if (emu.run_until_latches(2) != sim::core::StopReason::Latches) {
        r.problem = emu.faulted() ? emu.fault().describe() : "no second control frame";
    } else {
        r.presses.push_back(emu.cycles());
        emu.press_now();
        sim::core::Until u;
        u.effect_change = true;
        u.cycle = 2'000'000'000;
        size_t pressed = 0;
        for (;;) {
            const sim::core::StopReason why = emu.run(u);
            if (why != sim::core::StopReason::Condition) {
                r.problem = emu.faulted() ? emu.fault().describe() : sim::core::to_string(why);
                break;
            }
            const auto& runs = effects.runs();
            if (runs.size() > pressed) {
                r.presses.push_back(emu.cycles());
                emu.press_now();
                pressed = runs.size();
                if (run.note) {
                    run.note("fxstrip: effect " + std::to_string(pressed) + " of 13" +
                             (run.idle_skip ? "" : " (no idle skipping)"));
                }
            }
            if (runs.size() == 13 && runs.back().finished) {
                r.ok = true;
                break;
            }
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cycles = emu.cycles();
    r.skipped = emu.cycles_skipped();
    r.gs = gs.stats();
    r.ctl = ctl.stats();
    r.stack = emu.stack_peak();
    r.gsdata = emu.read_i32s("GSdata", 48);
    r.key_flag = emu.read_u8("key_flag");
    return r;
}

ChainRun quadchain_frames(const sim::core::Image& quadchain, const sim::core::TimingOptions& timing) {
    sim::core::Options opts;
    opts.drivers = 4;
    opts.timing = timing;
    sim::core::Emulator q(quadchain, opts);
    sim::core::CallTimer gs, ctl;
    q.follow_calls("SendGSData", gs);
    q.follow_calls("SendControlData", ctl);
    q.run_until_cycle(kQuadchainRun);
    ChainRun r;
    r.gs = gs.stats();
    r.ctl = ctl.stats();
    r.stack = q.stack_peak();
    if (q.faulted()) r.fault = q.fault().describe();
    return r;
}

LinkSpreads link_timing(const sim::core::Image& image, const LinkTimingRun& run) {
    sim::core::Options opts;
    opts.drivers = run.drivers;
    opts.keep_latches = 4;
    opts.timing = run.timing;
    sim::core::Emulator emu(image, opts);
    emu.board().link.measure_timing(true);
    if (run.press) emu.press_after_latch(2);
    emu.run_until_latches(run.latches);
    LinkSpreads out{};
    for (size_t t = 0; t < model::kTimings; ++t)
        out[t] = emu.board().link.timing().spread(static_cast<model::Timing>(t));
    return out;
}

Footprint footprint(const sim::core::Image& image) {
    Footprint f;
    for (const sim::core::Chunk& c : image.chunks()) {
        if (c.addr < sim::core::kFlashBase + sim::core::kFlashSize)
            f.flash += static_cast<uint32_t>(c.bytes.size());
    }
    const auto data = image.symbol("ldscript_data_start");
    const auto bss_end = image.symbol("ldscript_bss_end");
    if (data && bss_end && bss_end->value >= data->value) f.ram = bss_end->value - data->value;
    return f;
}

}  // namespace sim::bench
