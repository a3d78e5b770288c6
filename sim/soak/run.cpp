#include "sim/soak/run.h"

#include <algorithm>

#include "sim/emulator.h"

namespace soak {
namespace {

// Forwards the emulator's frame stream to the checker.
class CheckerSink : public sim::FrameSink {
public:
    explicit CheckerSink(Checker& c) : c_(c) {}
    void latch(const model::Latch& l, int /*effect*/) override { c_.on_latch(l); }
    void effect(uint64_t cycle, int effect) override { c_.on_effect(cycle, effect); }
    void fault(const model::ProtocolFault& f) override { c_.on_protocol_fault(f); }

private:
    Checker& c_;
};

// Handler entries as the platform sees them: each run of the handler starts by
// asking table 9 slot 15 for port 1's pending flags, and nothing else asks.
size_t feed_interrupts(const model::RomServices& rom, size_t from, Checker& c) {
    const auto& calls = rom.calls();
    for (size_t i = from; i < calls.size(); ++i) {
        if (calls[i].table == 9 && calls[i].slot == 15) c.on_interrupt(calls[i].time);
    }
    return calls.size();
}

struct SetupTimes {
    uint64_t irq_ready = 0, setup_end = 0;
};

// A short probe run up to the second control frame: when the interrupt path
// is complete (the master enable, the last service of its set-up) and when
// the set-up ends.
SetupTimes probe(const sim::Image& image) {
    sim::Emulator e(image);
    e.run_until_latches(2);
    SetupTimes t;
    for (const auto& call : e.board().rom.calls()) {
        if (call.table == 11 && call.slot == 0) t.irq_ready = call.time;
    }
    if (!e.board().link.latches().empty()) t.setup_end = e.board().link.latches().back().time;
    return t;
}

}  // namespace

bool SoakResult::presses_accounted() const {
    return presses_delivered == schedule.cycles.size() &&
           interrupts_taken == totals.interrupts &&
           interrupts_taken + presses_merged + (flag_pending_at_end ? 1 : 0) == presses_delivered;
}

uint64_t SoakResult::faults() const {
    return (core_fault.empty() ? 0u : 1u) + system_resets + ignored_clock_writes;
}

bool SoakResult::passed() const {
    return !interrupted && faults() == 0 && totals.error_count() == 0 && presses_accounted() &&
           stack_peak <= kStackBytes;
}

SoakResult run_soak(const sim::Image& fxstrip, const SoakParams& p) {
    const auto wall0 = std::chrono::steady_clock::now();
    SoakResult r;
    const SetupTimes setup = probe(fxstrip);
    // The last presses stay clear of the end so that each is delivered and taken.
    const uint64_t last = p.cycles - std::min<uint64_t>(p.cycles / 100, 100'000);
    r.schedule = make_schedule(ScheduleParams{p.seed, p.presses, last, p.clock_hz,
                                              setup.irq_ready, setup.setup_end});

    Checker checker;
    CheckerSink sink(checker);
    sim::Emulator emu(fxstrip, sim::Options{.keep_latches = 4});
    emu.add_sink(sink);

    const auto second = static_cast<uint64_t>(p.clock_hz);
    size_t next_press = 0, rom_seen = 0;
    const auto& presses = r.schedule.cycles;
    while (emu.cycles() < p.cycles) {
        const uint64_t chunk_end = std::min(p.cycles, emu.cycles() + std::max<uint64_t>(second, 1));
        while (next_press < presses.size() && presses[next_press] < chunk_end) {
            emu.press_at_cycle(presses[next_press++]);
        }
        const sim::StopReason why = emu.run_until_cycle(chunk_end);
        rom_seen = feed_interrupts(emu.board().rom, rom_seen, checker);
        checker.process(emu.cycles());
        if (p.progress) p.progress(emu.cycles(), checker.totals());
        if (why == sim::StopReason::Fault) break;
        if (p.stop != nullptr && p.stop->load()) {
            r.interrupted = true;
            break;
        }
    }
    checker.finish(emu.cycles());

    r.cycles = emu.cycles();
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
    r.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return r;
}

}  // namespace soak
