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

#include "sim/bench/measure.h"
#include "sim/bench/report.h"
#include "sim/core/elf.h"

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

    sim::bench::BenchOptions opts;
    opts.fxstrip_path = fx;
    opts.clock_hz = clock_hz;
    opts.raw = raw;
    const sim::bench::Figures f = sim::bench::measure(fx_img, quad_img, opts, note);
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
