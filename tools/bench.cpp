// ledsim-bench: the figures of the images and of the emulator, as a table:
// instructions per frame and per bit step of the link functions, the frame
// rates they give on the board, flash and RAM, the emulator's speed over
// reset plus one cycle of each of the 13 effects against a yardstick (bare
// Unicorn over the same run), stack peaks.
// Exit status: 0 with every target met, 1 when one is missed, 2 on bad input.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>

#include "sim/bench/report.h"
#include "sim/bench/runs.h"
#include "sim/bench/yardstick.h"
#include "sim/core/elf.h"
#include "sim/debug/coverage.h"

namespace {

bool g_tty = false;
void note(const std::string& s) {
    if (g_tty) std::fprintf(stderr, "\r\033[K%s", s.c_str());
}

int bench_main(int argc, char** argv) {
    CLI::App app{
        "Prints the figures of both images and of the emulator as a table, each beside\n"
        "its target and as a ratio to its yardstick.\n"
        "Exit status: 0 every target met, 1 one missed, 2 bad input.",
        "ledsim-bench"};
    std::string fx, quad;
    double clock_hz = 3e6;
    bool raw = true;
    app.add_option("--fxstrip", fx, "fxstrip.elf")->required();
    app.add_option("--quadchain", quad, "quadchain.elf")->required();
    app.add_option("--clock", clock_hz,
                   "Assumed processor clock of the real-time factors in Hz (default 3e6)")
        ->check(CLI::Range(1e3, 1e10));
    app.add_flag("!--no-raw", raw,
                 "Skip the second 13-effect run without idle skipping (it takes a few seconds)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "ledsim-bench: error: " << e.what() << "\n";
        return 2;
    }
    g_tty = isatty(STDERR_FILENO) != 0;

    sim::core::Image fx_img, quad_img;
    try {
        fx_img = sim::core::Image::load_file(fx);
        quad_img = sim::core::Image::load_file(quad);
    } catch (const sim::core::LoadError& e) {
        std::cerr << "ledsim-bench: error: " << e.what() << "\n";
        return 2;
    }
    if (!fx_img.has_symbol("GSdata") || !fx_img.has_symbol("key_flag")) {
        std::cerr << "ledsim-bench: error: " << fx << ": not the fxstrip image (no GSdata or key_flag)\n";
        return 2;
    }

    using sim::bench::EffectsRunOptions;
    using sim::core::Timing;
    // The figures in instructions, and the runs set beside them, count one
    // cycle per instruction: the bit steps' targets are instructions, and
    // the yardstick replays the run's presses at the instruction counts
    // it took them at.
    sim::core::TimingOptions one;
    one.model = Timing::One;
    sim::bench::Figures f;
    f.clock_hz = clock_hz;
    // Side by side: each access at its block's end first, so that neither run
    // gets the process's first-run costs alone.
    note("fxstrip: the run with each access at its block's end");
    f.block_end = sim::bench::effects_once(fx_img, {.exact_stamps = false, .timing = one});
    note("fxstrip: the run with every block left to the engine");
    f.engine = sim::bench::effects_once(fx_img, {.fast_blocks = false, .timing = one});
    f.run = sim::bench::effects_once(fx_img, {.timing = one, .note = note});
    // The core's time model side by side with one cycle per instruction.
    note("fxstrip: the run under --timing core");
    f.core_run = sim::bench::effects_once(fx_img, {});
    note("fxstrip: both models again");
    f.one_again = sim::bench::effects_once(fx_img, {.timing = one});
    f.core_again = sim::bench::effects_once(fx_img, {});
    if (raw) f.slow = sim::bench::effects_once(fx_img, {.idle_skip = false, .timing = one, .note = note});
    {
        sim::debug::Coverage coverage(fx, fx_img);
        f.covered = sim::bench::effects_once(fx_img, {.timing = one, .observer = &coverage, .note = note});
    }
    note("yardstick: bare Unicorn over the same run");
    f.yardstick = sim::bench::run_yardstick(fx_img, f.run.presses, f.run.cycles);
    note("quadchain");
    f.chain = sim::bench::quadchain_frames(quad_img, one);
    f.core_chain = sim::bench::quadchain_frames(quad_img);
    note("the link's timing under both models");
    f.fx_link = {sim::bench::link_timing(fx_img, {.drivers = 1, .latches = 482, .press = true, .timing = one}),
                 sim::bench::link_timing(fx_img, {.drivers = 1, .latches = 482, .press = true})};
    f.chain_link = {sim::bench::link_timing(quad_img, {.drivers = 4, .latches = 3, .timing = one}),
                    sim::bench::link_timing(quad_img, {.drivers = 4, .latches = 3})};
    f.fxstrip_size = sim::bench::footprint(fx_img);
    f.quadchain_size = sim::bench::footprint(quad_img);
    note("");
    return sim::bench::print_report(f) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return bench_main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "ledsim-bench: error: " << e.what() << "\n";
        return 2;
    }
}
