// A run in real time for the browser view; see paced_run.h.
#include "sim/serve/paced_run.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "sim/outputs/pacer.h"

namespace sim::serve {

namespace {

using Clock = std::chrono::steady_clock;
// Real time between steps while a page watches: the page sees the LEDs
// within this of the latch.
constexpr auto kStep = std::chrono::milliseconds(2);
// Between steps while no page watches, and the longest sleep while paused
// (requests and streams wake the run at once; an interrupt is seen within
// this): nothing changes for anyone, so the run wakes rarely.
constexpr auto kUnwatchedStep = std::chrono::milliseconds(100);
// Snapshots published at most this often (the streams send at most 60 a second).
constexpr auto kPublishGap = std::chrono::milliseconds(4);
// How long after a press the firmware may take to answer it (its interrupt
// entered and left) before the answer is sent without it.
constexpr double kPressSeconds = 0.001;

}  // namespace

Paced run_paced(session::Session& session, const ViewSink& view, Hub& hub, const PaceOptions& opts) {
    core::Emulator& emu = session.emu();
    const core::Cancel& cancel = session.cancel();
    const RunLimits& limits = opts.limits;
    auto stopped = [&] { return cancel.requested() || (opts.stop != nullptr && opts.stop->requested()); };
    outputs::Pacer pacer(opts.clock_hz, opts.speed);
    const bool has_key_flag = emu.image().has_symbol("key_flag");
    // Steps of at most 50 ms of emulated time, so commands are applied soon
    // even when the emulator cannot keep up with the speed asked for.
    const auto max_step = static_cast<uint64_t>(pacer.clock_hz() / 20);
    const auto press_span = static_cast<uint64_t>(pacer.clock_hz() * kPressSeconds);
    pacer.start(emu.cycles(), Clock::now());
    if (opts.paused) pacer.pause(Clock::now());
    core::StopReason reason = core::StopReason::Cycle;
    bool ended = false;
    Clock::time_point published{};
    uint64_t published_cycle = UINT64_MAX;
    int published_streams = -1;

    auto publish = [&](bool force) {
        const Clock::time_point now = Clock::now();
        const int streams = hub.streams();
        if (!force && (now - published < kPublishGap ||
                       (emu.cycles() == published_cycle && streams == published_streams)))
            return;
        Snapshot s;
        s.cycle = emu.cycles();
        s.clock_hz = pacer.clock_hz();
        view.fill(s);
        if (has_key_flag) s.key_flag = emu.read_u8("key_flag");
        s.presses = session.presses();
        s.paused = pacer.paused();
        s.speed = pacer.speed();
        s.streams = streams;
        if (emu.faulted()) s.fault = emu.fault().describe();
        if (ended) s.ended = stopped() ? to_string(core::StopReason::Interrupted) : to_string(reason);
        s.run = opts.run_id;
        s.image = opts.image;
        hub.publish(s);
        published = now;
        published_cycle = s.cycle;
        published_streams = streams;
    };
    // Runs to `target` (bounded by the limits); false when the run is over.
    auto run_to = [&](uint64_t target, std::function<bool()> condition = {}) {
        target = std::min(target, limits.until_cycle);
        if (target > emu.cycles()) {
            core::Until u;
            u.cycle = target;
            u.latches = limits.until_latches;
            u.condition = std::move(condition);
            reason = emu.run(u);
            if (reason != core::StopReason::Cycle && reason != core::StopReason::Condition) return false;
            reason = core::StopReason::Cycle;
        }
        return emu.cycles() < limits.until_cycle;
    };
    // One step towards where real time has come (at most max_step).
    auto step = [&] {
        if (pacer.paused()) return true;
        return run_to(std::min(pacer.reached(Clock::now()), emu.cycles() + max_step));
    };
    // All the way there, unless the emulator cannot keep up (then a few steps).
    auto catch_up = [&] {
        for (int i = 0; i < 8; ++i) {
            if (!step()) return false;
            if (pacer.paused() || emu.cycles() >= pacer.reached(Clock::now())) break;
        }
        return true;
    };

    publish(true);
    bool going = emu.cycles() < limits.until_cycle;
    bool replaced = false;
    while (going && !stopped()) {
        if (opts.replace && opts.replace()) {
            replaced = true;
            break;
        }
        auto commands = hub.take_commands();
        if (!commands.empty()) {
            // Presses land at the cycle real time has reached; the answers
            // show the run as it is now.
            going = catch_up();
            for (const auto& [id, c] : commands) {
                if (!going) break;
                const Clock::time_point now = Clock::now();
                switch (c.kind) {
                    case Command::Kind::Press:
                        session.press_now();
                        // The answer shows the press taken: the firmware's
                        // interrupt entered and left (unless paused: then it is
                        // taken when emulated time goes on).
                        if (!pacer.paused()) {
                            const uint64_t taken = emu.interrupts_taken();
                            going = run_to(emu.cycles() + press_span, [&] {
                                return emu.interrupts_taken() > taken && !emu.in_handler();
                            });
                        }
                        break;
                    case Command::Kind::Pause: pacer.pause(now); break;
                    case Command::Kind::Resume:
                        // From the cycle the run has reached: no catching up.
                        pacer.resume(now);
                        pacer.start(emu.cycles(), now);
                        break;
                    case Command::Kind::Speed:
                        pacer.set_speed(c.speed, now);
                        pacer.start(emu.cycles(), now);
                        break;
                    case Command::Kind::Sync: break;
                }
            }
            if (!going) break;
            publish(true);
            hub.applied(commands.back().first);
        }
        const Clock::time_point now = Clock::now();
        if (pacer.paused()) {
            publish(false);
            hub.wait_for_work(now + kUnwatchedStep);
            continue;
        }
        going = step();
        if (!going) break;
        publish(false);
        // Behind real time (a step capped at max_step): straight on.
        if (emu.cycles() < pacer.reached(Clock::now())) continue;
        Clock::time_point wake = now + (hub.streams() > 0 ? kStep : kUnwatchedStep);
        if (limits.until_cycle != UINT64_MAX) wake = std::min(wake, pacer.due(limits.until_cycle));
        hub.wait_for_work(wake);
    }
    Paced out;
    out.reason = stopped() ? core::StopReason::Interrupted : reason;
    out.replaced = replaced;
    out.speed = pacer.speed();
    out.paused = pacer.paused();
    if (!replaced) {
        ended = true;
        publish(true);
    }
    return out;
}

}  // namespace sim::serve
