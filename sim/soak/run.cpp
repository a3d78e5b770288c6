/*
 * Runs fxstrip with its events going to a Checker and sums the run up in a SoakResult. run_soak
 * first probes a throwaway session for the times that bound the set-up, builds the press schedule
 * from them, then advances a fresh session about one emulated second at a time, queuing each
 * stretch's presses before running it. Latches, effects and protocol faults reach the checker
 * through the sink while the session runs. Handler entries are read from the ROM call log after
 * each stretch, and they must be handed over before the checker processes that stretch. The
 * checker has to be finished before its totals are copied.
 */
#include "sim/soak/run.h"

#include <algorithm>

namespace sim::soak {
namespace {

// A time stays 0 if the probe stopped before its event.
struct SetupTimes {
    uint64_t irq_ready = 0, setup_end = 0;
};

// A short probe run up to the second control frame, under the checked run's
// spec so that its times are in the same cycles: when the interrupt path
// is complete (the master enable, the last service of its set-up) and when
// the set-up ends.
SetupTimes probe(const sim::core::Image& image, const sim::session::Spec& spec) {
    sim::session::Session s(spec, image);
    sim::core::Until u;
    u.latches = 2;
    s.run_until(u);
    const sim::core::Emulator& e = s.emu();
    SetupTimes t;
    // A later match overwrites an earlier one, so the last such call in the probe gives the time.
    for (const auto& call : e.board().rom.calls()) {
        if (call.table == 11 && call.slot == 0) t.irq_ready = call.time;
    }
    if (!e.board().link.latches().empty()) t.setup_end = e.board().link.latches().back().time;
    return t;
}

// The checker's windows under the run's time model (wait states count under
// core only).
Windows windows_for(const sim::core::TimingOptions& t) {
    if (t.model == sim::core::Timing::One) return {};
    return Windows::at_wait_states(t.flash_wait, t.bus_wait);
}

}  // namespace

sim::session::Spec soak_spec(const sim::core::TimingOptions& timing, double clock_hz, uint64_t power_up) {
    sim::session::Spec spec;
    spec.image_path = "fxstrip";  // given loaded: the name of the run only
    spec.drivers = 1;
    spec.clock_hz = clock_hz;
    spec.timing = timing;
    spec.engine.keep_latches = 4;
    spec.power_up = power_up;
    return spec;
}

CheckedRun::CheckedRun(const sim::core::Image& image, const sim::session::Spec& spec)
    : checker_(windows_for(spec.timing)), session_(spec, image) {
    session_.add_sink(sink_);
    session_.emu().follow_calls("SendGSData", frames_sent_);
}

sim::core::StopReason CheckedRun::run(const sim::core::Until& until) {
    const sim::core::StopReason why = session_.run_until(until);
    const auto& calls = session_.emu().board().rom.calls();
    // rom_seen_ keeps its place in the log between runs, so an entry handed over in one stretch is
    // not counted again in the next.
    for (; rom_seen_ < calls.size(); ++rom_seen_) {
        const model::RomCall& c = calls[rom_seen_];
        if (c.table == 9 && c.slot == 15) {
            checker_.on_interrupt(c.time);
            irqs_.push_back(c.time);
        }
    }
    checker_.process(session_.emu().cycles());
    return why;
}

// With 100 presses scheduled and delivered, 3 merged and 1 still pending, both interrupt counts
// must be 96, as 96 + 3 + 1 = 100. A run that ends before all its presses were delivered fails the
// first test.
bool SoakResult::presses_accounted() const {
    return presses_delivered == schedule.cycles.size() && interrupts_taken == totals.interrupts &&
           interrupts_taken + presses_merged + (flag_pending_at_end ? 1 : 0) == presses_delivered;
}

uint64_t SoakResult::faults() const {
    return (core_fault.empty() ? 0u : 1u) + system_resets + ignored_clock_writes;
}

bool SoakResult::passed() const {
    return !interrupted && faults() == 0 && totals.error_count() == 0 && presses_accounted() &&
           stack_peak <= kStackBytes;
}

SoakResult run_soak(const sim::core::Image& fxstrip, const SoakParams& p) {
    const auto wall0 = std::chrono::steady_clock::now();
    SoakResult r;
    const sim::session::Spec spec = soak_spec(p.timing, p.clock_hz, p.power_up);
    const SetupTimes setup = probe(fxstrip, spec);
    // The last presses stay clear of the end so that each is delivered and taken.
    const uint64_t last = p.cycles - std::min<uint64_t>(p.cycles / 100, 100'000);
    // For 30,000,000 cycles the margin is min(300,000, 100,000), so presses end before 29,900,000;
    // for 5,000,000 it is 50,000.
    r.schedule =
        make_schedule(ScheduleParams{p.seed, p.presses, last, p.clock_hz, setup.irq_ready, setup.setup_end});

    CheckedRun run(fxstrip, spec);
    sim::session::Session& session = run.session();
    const sim::core::Emulator& emu = session.emu();
    Checker& checker = run.checker();

    const auto second = static_cast<uint64_t>(p.clock_hz);
    size_t next_press = 0;
    const auto& presses = r.schedule.cycles;
    while (emu.cycles() < p.cycles) {
        // The step is at least one cycle, or a clock below 1 Hz would leave chunk_end where it is
        // and the loop would never end.
        const uint64_t chunk_end = std::min(p.cycles, emu.cycles() + std::max<uint64_t>(second, 1));
        while (next_press < presses.size() && presses[next_press] < chunk_end) {
            session.press_at(presses[next_press++]);
        }
        const sim::core::StopReason why = run.run_until_cycle(chunk_end);
        if (p.progress) p.progress(emu.cycles(), checker.totals());
        if (why == sim::core::StopReason::Fault) break;
        // Cancelling is looked at only between stretches, so a request may take up to an emulated
        // second to act, and what ran until then is still reported.
        if (p.cancel != nullptr && p.cancel->requested()) {
            r.interrupted = true;
            break;
        }
    }
    run.finish();

    r.cycles = emu.cycles();
    r.timing = p.timing;
    r.power_up = p.power_up;
    if (r.timing.model == sim::core::Timing::One) r.timing = {sim::core::Timing::One, 0, 0, {}};
    r.presses_delivered = emu.board().rom.presses();
    r.presses_merged = emu.board().rom.presses_merged();
    r.interrupts_taken = emu.interrupts_taken();
    r.flag_pending_at_end = emu.board().rom.flag_pending();
    r.totals = checker.totals();
    r.errors = checker.errors();
    if (emu.faulted()) r.core_fault = emu.fault().describe();
    r.system_resets = emu.system_resets();
    r.ignored_clock_writes = emu.board().sys.ignored_writes();
    r.stack_peak = emu.stack_peak();
    r.frames_sent = run.frames_sent();
    r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return r;
}

}  // namespace sim::soak
