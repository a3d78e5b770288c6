// The measured runs of the benchmark: each a session of its image, with the
// calls of the link functions followed on its emulator.
#include "sim/bench/runs.h"

#include <chrono>

#include "sim/effects/effects.h"
#include "sim/session/session.h"

namespace sim::bench {

namespace {
constexpr uint64_t kQuadchainRun = 3'000'000;  // cycles: its three frames and the final loop

// A run of an image already loaded: `name` names it, one driver or four,
// the link observer keeping a few latches.
sim::session::Spec bench_spec(const char* name, int drivers, const sim::core::TimingOptions& timing) {
    // The session gets the image itself as well, so the path here only labels it.
    sim::session::Spec spec;
    spec.image_path = name;
    spec.drivers = drivers;
    spec.timing = timing;
    spec.engine.keep_latches = 4;
    return spec;
}

}  // namespace

// Two stages share one session: a run to the second latch and the first press, then a loop that
// stops at effect changes and presses once for each new effect. When each stop shows one new
// effect, a complete run records 14 presses: one after latch 2 and one at each of the 13 starts. A
// failure leaves `ok` false and fills `problem`, and the figures up to that point are still
// collected.
EffectsRun effects_once(const sim::core::Image& fxstrip, const EffectsRunOptions& run) {
    sim::session::Spec spec = bench_spec("fxstrip", 1, run.timing);
    spec.engine.idle_skip = run.idle_skip;
    spec.engine.exact_stamps = run.exact_stamps;
    spec.engine.fast_blocks = run.fast_blocks;
    sim::session::Session session(spec, fxstrip);
    sim::core::Emulator& emu = session.emu();
    const sim::effects::Tracker& effects = session.effects();
    emu.observe(run.observer);
    sim::core::CallTimer gs, ctl;
    emu.follow_calls("SendGSData", gs);
    emu.follow_calls("SendControlData", ctl);
    EffectsRun r;
    // The clock starts once the session is built and the call timers are attached, so set-up costs
    // stay out of `seconds`.
    const auto t0 = std::chrono::steady_clock::now();
    sim::core::Until setup;
    setup.latches = 2;
    if (session.run_until(setup) != sim::core::StopReason::Latches) {
        r.problem = emu.faulted() ? emu.fault().describe() : "no second control frame";
    } else {
        r.presses.push_back(emu.cycles());
        session.press_now();
        sim::core::Until u;
        u.effect_change = true;
        // This ceiling ends a run whose effects stop changing: the stop reason is then no longer
        // Condition, and its text becomes the problem.
        u.cycle = 2'000'000'000;
        size_t pressed = 0;
        for (;;) {
            const sim::core::StopReason why = session.run_until(u);
            if (why != sim::core::StopReason::Condition) {
                r.problem = emu.faulted() ? emu.fault().describe() : sim::core::to_string(why);
                break;
            }
            const auto& runs = effects.runs();
            // A stop can come without a new effect, as when one finishes, so only a grown list
            // leads to a press. Pressing on every stop would put extra presses into the sequence
            // the yardstick replays.
            if (runs.size() > pressed) {
                r.presses.push_back(emu.cycles());
                session.press_now();
                pressed = runs.size();
                if (run.note) {
                    run.note("fxstrip: effect " + std::to_string(pressed) + " of 13" +
                             (run.idle_skip ? "" : " (no idle skipping)"));
                }
            }
            // The size reaches 13 when the last effect starts, so `finished` is needed too, to
            // take in its whole cycle.
            if (runs.size() == 13 && runs.back().finished) {
                r.ok = true;
                break;
            }
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cycles = emu.cycles();
    r.skipped = emu.cycles_skipped();
    r.fast_passes = emu.fast_passes();
    r.gs = gs.stats();
    r.ctl = ctl.stats();
    r.stack = emu.stack_peak();
    r.gsdata = emu.read_i32s("GSdata", 48);
    r.key_flag = emu.read_u8("key_flag");
    return r;
}

ChainRun quadchain_frames(const sim::core::Image& quadchain, const sim::core::TimingOptions& timing) {
    sim::session::Session session(bench_spec("quadchain", 4, timing), quadchain);
    sim::core::Emulator& q = session.emu();
    sim::core::CallTimer gs, ctl;
    q.follow_calls("SendGSData", gs);
    q.follow_calls("SendControlData", ctl);
    sim::core::Until u;
    // The cycle limit is the normal end here, so the stop reason is not looked at; a fault is
    // picked up afterwards from the emulator.
    u.cycle = kQuadchainRun;
    session.run_until(u);
    ChainRun r;
    r.gs = gs.stats();
    r.ctl = ctl.stats();
    r.stack = q.stack_peak();
    if (q.faulted()) r.fault = q.fault().describe();
    return r;
}

LinkSpreads link_timing(const sim::core::Image& image, const LinkTimingRun& run) {
    sim::session::Spec spec = bench_spec("image", run.drivers, run.timing);
    // This has to be set before the session is built from the spec.
    spec.engine.link_timing = true;
    sim::session::Session session(spec, image);
    if (run.press) session.press_after_frame(2);
    sim::core::Until u;
    u.latches = run.latches;
    session.run_until(u);
    const model::LinkObserver& link = session.emu().board().link;
    LinkSpreads out{};
    // A spread's place in the array is the numeric value of its Timing.
    for (size_t t = 0; t < model::kTimings; ++t) out[t] = link.timing().spread(static_cast<model::Timing>(t));
    return out;
}

Footprint footprint(const sim::core::Image& image) {
    Footprint f;
    for (const sim::core::Chunk& c : image.chunks()) {
        // A chunk is counted whole by its start address, which leaves out those that start at or
        // above the end of flash.
        if (c.addr < sim::core::kFlashBase + sim::core::kFlashSize)
            f.flash += static_cast<uint32_t>(c.bytes.size());
    }
    const auto data = image.symbol("ldscript_data_start");
    const auto bss_end = image.symbol("ldscript_bss_end");
    // The order test keeps the unsigned subtraction from wrapping. With data at 0x20000000 and the
    // end at 0x20000400, ram is 1024.
    if (data && bss_end && bss_end->value >= data->value) f.ram = bss_end->value - data->value;
    return f;
}

}  // namespace sim::bench
