// ledsim: runs a firmware image on the emulated board and prints what the
// link carried, shows the run in a browser, or decodes a capture of the link
// recorded from a real board. The options, then a call into the mode
// (tools/ledsim/modes.h). Exit status: 0 after a clean run, 1 when the
// emulated core faulted or a check failed (after the report), 2 on bad
// input, 3 when the stop was not reached.
#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/ledsim/modes.h"
#include "tools/usage.h"

int ledsim_main(int argc, char** argv) {
    CLI::App app{
        "Runs a firmware image (ELF) on an emulated Cortex-M4 board with the LED driver\n"
        "chain on its link, and prints the frames sent, one line per effect run, faults\n"
        "and the stack peak; or, with --decode, decodes a capture of the link lines.\n"
        "The exit statuses are listed at the end.",
        "ledsim"};
    app.set_version_flag("-V,--version", tools::version_line("ledsim"));
    ledsim::Command cmd;
    ledsim::declare(app, cmd);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& e) {
        if (tools::printed_version(e)) return 0;
        tools::fail(ledsim::explain(app, e));
    }
    const ledsim::Mode mode = ledsim::mode_of(app, cmd);
    ledsim::warn_about(cmd, std::cerr);
    switch (mode) {
        case ledsim::Mode::Decode: return ledsim::run_decode(cmd);
        case ledsim::Mode::Calibrate: return ledsim::run_calibrate(cmd);
        case ledsim::Mode::Serve: return ledsim::run_serve(cmd);
        case ledsim::Mode::Run: break;
    }
    return ledsim::run_image(cmd);
}

int main(int argc, char** argv) {
    try {
        return ledsim_main(argc, argv);
    } catch (const std::exception& e) {
        return tools::report_error("ledsim", e);
    }
}
