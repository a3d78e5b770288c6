// One soak run: a session of fxstrip under a press schedule, every event
// fed to the checker, plus what only the board and the core can tell (faults,
// resets, ignored clock-system writes, the stack peak, the presses as the
// button's flag merged them).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/cancel.h"
#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/core/observer.h"
#include "sim/effects/effects.h"
#include "sim/session/session.h"
#include "sim/soak/checker.h"
#include "sim/soak/schedule.h"

namespace sim::soak {

struct SoakParams {
    uint64_t cycles = 0;  // emulated time
    double clock_hz = 3e6;
    sim::core::TimingOptions timing{};  // the core's instruction timings unless told otherwise
    uint64_t power_up = 0;              // the ports' output registers at power-up (session::Spec::power_up)
    uint64_t seed = 1;
    uint64_t presses = 10'000;
    // Called about every emulated second with the cycles done so far.
    std::function<void(uint64_t cycles, const Totals&)> progress;
    // Requested (a signal handler, another thread): the run ends early. It
    // may be shared by runs side by side.
    const sim::core::Cancel* cancel = nullptr;
};

struct SoakResult {
    uint64_t cycles = 0;
    // The time model the run counted its cycles in (no wait states under one).
    sim::core::TimingOptions timing{};
    uint64_t power_up = 0;  // the seed of the ports' output registers at power-up
    bool interrupted = false;
    Schedule schedule;
    uint64_t presses_delivered = 0;  // the button made contact
    uint64_t presses_merged = 0;     // contacts while its flag was still set
    uint64_t interrupts_taken = 0;   // the core's count of handler entries
    bool flag_pending_at_end = false;
    Totals totals;
    std::vector<Error> errors;
    std::string core_fault;  // empty: none
    uint32_t system_resets = 0;
    uint32_t ignored_clock_writes = 0;
    uint32_t stack_peak = 0;  // bytes below the top of RAM
    // SendGSData's calls: the cycles each grayscale frame took to send, as
    // the time model counts them.
    sim::core::CallStats frames_sent;
    double wall_seconds = 0;

    // Every contact became one interrupt unless its flag was still set (or it
    // is the one still pending at the end).
    bool presses_accounted() const;
    uint64_t faults() const;  // core faults, resets, ignored clock-system writes
    bool passed() const;
};

inline constexpr uint32_t kStackBytes = 512;

// What every soak run is made of: fxstrip on one driver at `clock_hz` under
// `timing`, no outputs; the link observer keeps a few latches (the checker's
// sink sees every one).
sim::session::Spec soak_spec(const sim::core::TimingOptions& timing = {}, double clock_hz = 3e6,
                             uint64_t power_up = 0);

// A session of fxstrip whose whole stream goes to a Checker: latches, effect
// entries and returns, protocol faults, and the button handler's entries
// (each handler run starts by asking ROM table 9 slot 15 for port 1's pending
// flags, and nothing else asks). Presses go through session()'s press API.
class CheckedRun {
public:
    explicit CheckedRun(const sim::core::Image& image, const sim::session::Spec& spec = soak_spec());
    CheckedRun(const CheckedRun&) = delete;
    CheckedRun& operator=(const CheckedRun&) = delete;

    // Runs, then hands the checker everything up to the cycle reached.
    sim::core::StopReason run(const sim::core::Until& until);
    sim::core::StopReason run_until_cycle(uint64_t cycle) {
        sim::core::Until u;
        u.cycle = cycle;
        return run(u);
    }
    sim::core::StopReason run_until_latches(uint64_t n) {
        sim::core::Until u;
        u.latches = n;
        return run(u);
    }
    void finish() { checker_.finish(session_.emu().cycles()); }

    sim::session::Session& session() { return session_; }
    sim::core::Emulator& emu() { return session_.emu(); }
    const sim::effects::Tracker& effects() const { return session_.effects(); }
    Checker& checker() { return checker_; }
    // Cycles of the handler's entries so far, as the checker got them.
    const std::vector<uint64_t>& interrupts() const { return irqs_; }
    // SendGSData's calls so far, entry to return.
    const sim::core::CallStats& frames_sent() const { return frames_sent_.stats(); }

private:
    class Sink : public sim::core::FrameSink {
    public:
        explicit Sink(Checker& c) : c_(c) {}
        void latch(const model::Latch& l, int) override { c_.on_latch(l); }
        void effect(uint64_t cycle, int effect) override { c_.on_effect(cycle, effect); }
        void fault(const model::ProtocolFault& f) override { c_.on_protocol_fault(f); }

    private:
        Checker& c_;
    };

    Checker checker_;
    Sink sink_{checker_};  // before the session, which holds on to both
    sim::core::CallTimer frames_sent_;
    sim::session::Session session_;
    size_t rom_seen_ = 0;
    std::vector<uint64_t> irqs_;
};

SoakResult run_soak(const sim::core::Image& fxstrip, const SoakParams& params);

}  // namespace sim::soak
