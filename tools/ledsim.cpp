// ledsim: runs a firmware image on the emulated board and prints what the
// link carried, shows the run in a browser, or decodes a capture of the link
// recorded from a real board. The options, then a call into the mode
// (tools/ledsim/modes.h). Exit status: 0 after a clean run, 1 when the
// emulated core faulted or a check failed (after the report), 2 on bad input.
#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/ledsim/modes.h"
#include "tools/usage.h"

int ledsim_main(int argc, char** argv) {
    CLI::App app{
        "Runs a firmware image (ELF) on an emulated Cortex-M4 board with the LED driver\n"
        "chain on its link, and prints the frames sent, one line per effect run, faults\n"
        "and the stack peak; or, with --decode, decodes a capture of the link lines.\n"
        "Exit status: 0 clean run or capture, 1 the emulated core faulted (a capture:\n"
        "protocol faults, or a --compare difference), 2 bad input, 130 stopped by Ctrl-C\n"
        "(the outputs are still complete).",
        "ledsim"};
    ledsim::CommonOptions common;
    ledsim::RunOptions run;
    ledsim::ServeOptions serve;
    ledsim::DecodeOptions decode;
    ledsim::CalibrateOptions calibrate;
    ledsim::setup_run(app, run);
    ledsim::setup_common(app, common);
    app.footer(
        "Without a stop option the run lasts 1000 ms of emulated time; --live with keys (on a\n"
        "terminal) and --serve run until stopped. --until-frames gives up after 60 s of\n"
        "emulated time without a frame.");
    ledsim::setup_outputs(app, common);
    ledsim::setup_serve(app, serve, run);
    ledsim::setup_decode(app, decode);
    ledsim::setup_calibrate(app, calibrate);
    ledsim::setup_debug(app, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& e) {
        const std::string conflict = ledsim::stop_conflict(run);
        tools::fail(conflict.empty() ? e.what() : conflict);
    }

    if (decode.given()) return ledsim::run_decode(common, run, serve, decode);
    if (run.image_path.empty()) tools::fail("IMAGE is required (or --decode CAPTURE.vcd)");
    if (calibrate.given()) return ledsim::run_calibrate(common, run, decode, calibrate);
    if (!decode.capture.map.empty())
        tools::fail("--map names the lines of a capture: it needs --decode or --calibrate");
    return serve.given() ? ledsim::run_serve(common, run, serve) : ledsim::run_image(common, run);
}

int main(int argc, char** argv) {
    try {
        return ledsim_main(argc, argv);
    } catch (const std::exception& e) {
        return tools::report_error("ledsim", e);
    }
}
