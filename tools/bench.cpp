// ledsim_bench: the figures of the images and of the emulator, as a table.
//   instructions per frame and per bit step of the link functions (fxstrip's
//   single-driver forms, quadchain's chained forms), measured entry to return;
//   emulated cycles per wall second and the real-time factor at the assumed
//   clock over reset plus one cycle of each of the 13 effects; stack peaks.
// Exit status: 0 with every target met, 1 when one is missed, 2 on bad input.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"

namespace {

constexpr double kBitsPerFrame = 769.0;
constexpr double kBitsPerChain = 4.0 * 769.0;
// Fewest instructions for the mandated bit step: three 16-bit read-modify-
// writes (load, OR or AND-NOT, store: 3 each) and one no-operation.
constexpr double kBitStepLowerBound = 3.0 * 3.0 + 1.0;
constexpr double kFxstripBitTarget = 20.0;
constexpr double kQuadchainBitTarget = 40.0;
constexpr double kRealTimeTarget = 20.0;
constexpr uint64_t kQuadchainRun = 3'000'000;  // cycles: its three frames and the final loop

bool g_tty = false;
void note(const std::string& s) {
    if (g_tty) std::fprintf(stderr, "\r\033[K%s", s.c_str());
}

struct EffectsRun {
    uint64_t cycles = 0;
    double seconds = 0;
    uint64_t skipped = 0;
    sim::CallStats gs, ctl;
    uint32_t stack = 0;
    bool ok = false;
    std::string problem;
};

// Reset, then one cycle of each of the 13 effects: a press after the set-up
// and one right after each effect starts; ends when the 13th returns.
EffectsRun effects_once(const sim::Image& img, bool idle_skip) {
    sim::Options opts;
    opts.keep_latches = 4;
    opts.idle_skip = idle_skip;
    sim::Emulator emu(img, opts);
    emu.watch("SendGSData");
    emu.watch("SendControlData");
    emu.press_after_latch(2);
    sim::Until u;
    u.effect_change = true;
    u.cycle = 2'000'000'000;
    size_t pressed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EffectsRun r;
    for (;;) {
        const sim::StopReason why = emu.run(u);
        if (why != sim::StopReason::Condition) {
            r.problem = emu.faulted() ? emu.fault().describe() : sim::to_string(why);
            break;
        }
        const auto& runs = emu.effect_runs();
        if (runs.size() > pressed) {
            emu.press_now();
            pressed = runs.size();
            note("fxstrip: effect " + std::to_string(pressed) + " of 13" +
                 (idle_skip ? "" : " (no idle skipping)"));
        }
        if (runs.size() == 13 && runs.back().finished) {
            r.ok = true;
            break;
        }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cycles = emu.cycles();
    r.skipped = emu.cycles_skipped();
    r.gs = emu.calls_of("SendGSData");
    r.ctl = emu.calls_of("SendControlData");
    r.stack = emu.stack_peak();
    return r;
}

void row(const char* image, const std::string& what, const std::string& value,
         const std::string& target = "", const std::string& verdict = "") {
    std::printf("%-10s %-62s %14s %8s %s\n", image, what.c_str(), value.c_str(), target.c_str(),
                verdict.c_str());
}

std::string num(double v, int decimals = 1) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

int bench_main(int argc, char** argv) {
    CLI::App app{"Prints the figures of both images and of the emulator as a table.", "ledsim_bench"};
    std::string fx, quad;
    double clock_hz = 3e6;
    bool raw = true;
    app.add_option("--fxstrip", fx, "fxstrip.elf")->required();
    app.add_option("--quadchain", quad, "quadchain.elf")->required();
    app.add_option("--clock", clock_hz, "Assumed processor clock in Hz (default 3e6)")
        ->check(CLI::Range(1e3, 1e10));
    app.add_flag("!--no-raw", raw,
                 "Skip the second 13-effect run without idle skipping (it takes a few seconds)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "ledsim_bench: error: " << e.what() << "\n";
        return 2;
    }
    g_tty = isatty(STDERR_FILENO) != 0;

    sim::Image fx_img, quad_img;
    try {
        fx_img = sim::Image::load_file(fx);
        quad_img = sim::Image::load_file(quad);
    } catch (const sim::LoadError& e) {
        std::cerr << "ledsim_bench: error: " << e.what() << "\n";
        return 2;
    }

    const EffectsRun run = effects_once(fx_img, true);
    EffectsRun slow;
    if (raw) slow = effects_once(fx_img, false);

    note("quadchain");
    sim::Options qopts;
    qopts.drivers = 4;
    sim::Emulator q(quad_img, qopts);
    q.watch("SendGSData");
    q.watch("SendControlData");
    q.run_until_cycle(kQuadchainRun);
    note("");

    bool all_met = run.ok && !q.faulted();
    auto verdict = [&](bool met) {
        all_met = all_met && met;
        return met ? "met" : "MISSED";
    };

    std::printf("%-10s %-62s %14s %8s %s\n", "image", "figure", "value", "target", "");
    const double gs_bit = run.gs.mean() / kBitsPerFrame;
    const double ctl_bit = run.ctl.mean() / kBitsPerFrame;
    row("fxstrip", "instructions per grayscale frame (SendGSData, " + std::to_string(run.gs.calls) + " calls)",
        num(run.gs.mean()));
    row("fxstrip", "instructions per control frame (SendControlData, " + std::to_string(run.ctl.calls) + " calls)",
        num(run.ctl.mean()));
    row("fxstrip", "instructions per bit step, grayscale frame", num(gs_bit, 2), "<= 20",
        verdict(gs_bit <= kFxstripBitTarget));
    row("fxstrip", "instructions per bit step, control frame", num(ctl_bit, 2));
    const sim::CallStats qgs = q.calls_of("SendGSData"), qctl = q.calls_of("SendControlData");
    const double q_bit = qgs.mean() / kBitsPerChain;
    row("quadchain", "instructions per chained grayscale frame (" + std::to_string(qgs.calls) + " call)",
        num(qgs.mean()));
    row("quadchain", "instructions per chained control frame (" + std::to_string(qctl.calls) + " calls)",
        num(qctl.mean()));
    row("quadchain", "instructions per bit step, chained grayscale frame", num(q_bit, 2), "<= 40",
        verdict(q_bit <= kQuadchainBitTarget));
    row("quadchain", "instructions per bit step, chained control frame", num(qctl.mean() / kBitsPerChain, 2));
    row("both", "lower bound of the bit step (3 RMW x 3 + nop)", num(kBitStepLowerBound, 0));
    row("fxstrip", "  grayscale bit step above the lower bound", "+" + num(gs_bit - kBitStepLowerBound, 2));
    row("quadchain", "  chained bit step above the lower bound", "+" + num(q_bit - kBitStepLowerBound, 2));

    const double rate = static_cast<double>(run.cycles) / run.seconds;
    row("emulator", "reset + one cycle of each of the 13 effects: cycles", std::to_string(run.cycles));
    row("emulator", "  emulated time at the clock", num(static_cast<double>(run.cycles) / clock_hz, 2) + " s");
    row("emulator", "  wall time", num(run.seconds, 3) + " s");
    row("emulator", "  emulated cycles per wall second", num(rate / 1e6, 1) + " M");
    row("emulator", "  real-time factor at " + num(clock_hz / 1e6, 1) + " MHz", num(rate / clock_hz, 1) + "x",
        ">= 20x", verdict(rate / clock_hz >= kRealTimeTarget));
    row("emulator", "  of which skipped idle waits (exact)",
        num(100.0 * static_cast<double>(run.skipped) / static_cast<double>(run.cycles), 1) + " %");
    if (raw) {
        const double slow_rate = static_cast<double>(slow.cycles) / slow.seconds;
        row("emulator", "  without idle skipping: wall time", num(slow.seconds, 3) + " s");
        row("emulator", "  without idle skipping: real-time factor", num(slow_rate / clock_hz, 1) + "x");
        if (slow.cycles != run.cycles) {
            row("emulator", "  cycles differ without idle skipping", std::to_string(slow.cycles), "", "MISMATCH");
            all_met = false;
        }
    }
    row("fxstrip", "stack peak (bytes of the 512-byte reserve)", std::to_string(run.stack), "< 512",
        verdict(run.stack < 512));
    row("quadchain", "stack peak (bytes of the 512-byte reserve)", std::to_string(q.stack_peak()), "< 512",
        verdict(q.stack_peak() < 512));
    if (!run.ok) std::printf("fxstrip run did not complete: %s\n", run.problem.c_str());
    if (q.faulted()) std::printf("quadchain faulted: %s\n", q.fault().describe().c_str());
    return all_met ? 0 : 1;
}

int main(int argc, char** argv) {
    try {
        return bench_main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "ledsim_bench: error: " << e.what() << "\n";
        return 2;
    }
}
