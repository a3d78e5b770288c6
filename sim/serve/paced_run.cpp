// A run in real time for the browser view; see run.h.
#include "sim/serve/paced_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "sim/outputs/pacer.h"

namespace sim::serve {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

using Clock = std::chrono::steady_clock;
// Real time between steps: the page sees the LEDs within this of the latch.
constexpr auto kStep = std::chrono::milliseconds(2);
// Snapshots published at most this often (the streams send at most 60 a second).
constexpr auto kPublishGap = std::chrono::milliseconds(4);
constexpr auto kPausedWait = std::chrono::milliseconds(50);

}  // namespace

void interrupt() noexcept { g_interrupted.store(true); }

StopReason run_paced(Emulator& emu, const ViewSink& view, Hub& hub, double clock_hz, double speed,
                      const RunLimits& limits) {
    Pacer pacer(clock_hz, speed);
    const bool has_key_flag = emu.image().has_symbol("key_flag");
    // Steps of at most 50 ms of emulated time, so commands are applied soon
    // even when the emulator cannot keep up with the speed asked for.
    const auto max_step = static_cast<uint64_t>(pacer.clock_hz() / 20);
    pacer.start(emu.cycles(), Clock::now());
    StopReason reason = StopReason::Cycle;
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
        s.paused = pacer.paused();
        s.speed = pacer.speed();
        s.streams = streams;
        if (emu.faulted()) s.fault = emu.fault().describe();
        hub.publish(s);
        published = now;
        published_cycle = s.cycle;
        published_streams = streams;
    };

    publish(true);
    while (!g_interrupted.load()) {
        auto commands = hub.take_commands();
        if (!commands.empty()) {
            for (const auto& [id, c] : commands) {
                const Clock::time_point now = Clock::now();
                switch (c.kind) {
                case Command::Kind::Press: emu.press_now(); break;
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
                }
            }
            publish(true);
            hub.applied(commands.back().first);
        }
        if (pacer.paused()) {
            publish(false);
            hub.wait_for_work(Clock::now() + kPausedWait);
            continue;
        }
        const uint64_t target = std::min({pacer.reached(Clock::now()), emu.cycles() + max_step, limits.until_cycle});
        if (target > emu.cycles()) {
            Until u;
            u.cycle = target;
            u.latches = limits.until_latches;
            reason = emu.run(u);
            if (reason != StopReason::Cycle) break;
        }
        publish(false);
        if (emu.cycles() >= limits.until_cycle) break;
        hub.wait_for_work(std::min(pacer.due(emu.cycles() + 1), Clock::now() + kStep));
    }
    if (g_interrupted.load()) reason = StopReason::Interrupted;
    publish(true);
    hub.close();
    return reason;
}

}  // namespace sim::serve
