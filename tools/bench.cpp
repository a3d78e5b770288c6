// ledsim-bench: the figures of the images and of the emulator, as a table:
// instructions per frame and per bit step of the link functions, the frame
// rates they give on the board, flash and RAM, the emulator's speed over
// reset plus one cycle of each of the 13 effects against a yardstick (bare
// Unicorn over the same run), stack peaks.
// Exit status: 0 with every target met, 1 when one is missed, 2 on bad input.
#include <CLI/CLI.hpp>
#include <string>

#include "sim/bench/measure.h"
#include "sim/bench/report.h"
#include "sim/core/elf.h"
#include "sim/outputs/progress.h"
#include "tools/usage.h"
#include "tools/version.h"

namespace {

using tools::fail;

// The bench's command line.
struct BenchCommand {
    std::string quadchain_path;
    sim::bench::BenchOptions opts;
};

void declare(CLI::App& app, BenchCommand& cmd) {
    app.add_option("--fxstrip", cmd.opts.fxstrip_path, "fxstrip.elf")->required();
    app.add_option("--quadchain", cmd.quadchain_path, "quadchain.elf")->required();
    app.add_option("--clock", cmd.opts.clock_hz,
                   "Assumed processor clock of the real-time factors in Hz (default 3e6)")
        ->check(CLI::Range(1e3, 1e10));
    app.add_flag("!--no-raw", cmd.opts.raw,
                 "Skip the second 13-effect run without idle skipping (it takes a few seconds)");
}

int bench_main(int argc, char** argv) {
    CLI::App app{
        "Prints the figures of both images and of the emulator as a table, each beside\n"
        "its target and as a ratio to its yardstick.\n"
        "Exit status: 0 every target met, 1 one missed, 2 bad input.",
        "ledsim-bench"};
    app.set_version_flag("-V,--version", tools::version_line("ledsim-bench"));
    BenchCommand cmd;
    declare(app, cmd);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (tools::printed_version(e)) return 0;
        fail(e.what());
    }
    const auto fx = sim::core::Image::load_file(cmd.opts.fxstrip_path);
    const auto quad = sim::core::Image::load_file(cmd.quadchain_path);
    if (!fx.has_symbol("GSdata") || !fx.has_symbol("key_flag")) {
        fail(cmd.opts.fxstrip_path + ": not the fxstrip image (no GSdata or key_flag)");
    }
    sim::outputs::ProgressLine line;
    const sim::bench::Figures figures = sim::bench::measure(fx, quad, cmd.opts, &line);
    return sim::bench::print_report(figures) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return bench_main(argc, argv);
    } catch (const std::exception& e) {
        return tools::report_error("ledsim-bench", e);
    }
}
