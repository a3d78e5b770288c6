// ledsim: runs a firmware image on the emulated board and prints what the
// link carried, or decodes a capture of the link recorded from a real board.
// Exit status: 0 after a clean run, 1 when the emulated core faulted (after
// the report), 2 on bad input.
#include <CLI/CLI.hpp>
#include <signal.h>

#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/capture/decode.h"
#include "sim/capture/reader.h"
#include "sim/checks/presses.h"
#include "sim/checks/scenario.h"
#include "sim/checks/summary.h"
#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/debug/session.h"
#include "sim/effects/effects.h"
#include "sim/outputs/outputs.h"
#include "sim/outputs/sinks.h"
#include "sim/run/run.h"
#include "sim/serve/serve.h"
#include "tools/usage.h"

namespace {

using tools::fail;

sim::core::Emulator* g_emulator = nullptr;
// Exit status after Ctrl-C (or SIGTERM), as shells report the signal: 128 + its number.
volatile std::sig_atomic_t g_signal = SIGINT;

extern "C" void on_sigint(int sig) {
    g_signal = sig;
    if (g_emulator != nullptr) g_emulator->request_stop();
    sim::outputs::interrupt_pacing();  // the live view stops waiting at once
    sim::capture::interrupt();         // a live capture ends as if its stream had
    sim::serve::interrupt();           // and so does the browser view's run
}

// The stop option as the debugger's bound: a continue that reaches it stops
// there as at a breakpoint. --effects-once presses the button itself, which
// it does only after the debugger has gone: while attached it bounds nothing.
sim::debug::StopBound debug_bound(const sim::run::Stop& stop, double clock_hz) {
    sim::debug::StopBound b;
    if (stop.cycle) {
        b.cycle = *stop.cycle;
        b.option = "--until-cycle " + std::to_string(*stop.cycle);
    } else if (stop.frames) {
        b.latches = *stop.frames;
        b.silence = static_cast<uint64_t>(sim::run::kSilenceSeconds * clock_hz);
        b.option = "--until-frames " + std::to_string(*stop.frames);
    } else if (!stop.effects_once) {
        const double ms = stop.ms ? *stop.ms : 1000.0;
        b.cycle = static_cast<uint64_t>(ms * clock_hz / 1000.0);
        std::ostringstream shown;
        shown << ms;
        b.option = stop.ms ? "--until-ms " + shown.str() : "1000 ms, the default run";
    }
    return b;
}

}  // namespace

int ledsim_main(int argc, char** argv) {
    CLI::App app{
        "Runs a firmware image (ELF) on an emulated Cortex-M4 board with the LED driver\n"
        "chain on its link, and prints the frames sent, one line per effect run, faults\n"
        "and the stack peak; or, with --decode, decodes a capture of the link lines.\n"
        "Exit status: 0 clean run or capture, 1 the emulated core faulted (a capture:\n"
        "protocol faults, or a --compare difference), 2 bad input, 130 stopped by Ctrl-C\n"
        "(the outputs are still complete).",
        "ledsim"};
    std::string image_path;
    int drivers = 0;
    std::vector<std::string> presses;
    std::string presses_file;
    sim::run::Stop stop;
    double clock_hz = 3e6;

    app.add_option("IMAGE", image_path, "Firmware image (32-bit ARM ELF); none with --decode");
    app.add_option("--drivers", drivers,
                   "Drivers in the chain, 1 or 4 (default: 4 when the image has GSdata4, else 1)")
        ->check(CLI::IsMember({1, 4}));
    app.add_option("--press", presses,
                   "Button press: at a cycle (1000000), a time at the clock (12ms, 250us, 1.5s)\n"
                   "or right after a frame (frame:480); repeatable");
    app.add_option("--presses", presses_file,
                   "File with one press per line, as --press ('#' starts a comment)");
    auto* oc = app.add_option("--until-cycle", stop.cycle, "Stop at this cycle");
    auto* om = app.add_option("--until-ms", stop.ms, "Stop at this emulated time in ms")
                   ->check(CLI::NonNegativeNumber);
    auto* of = app.add_option("--until-frames", stop.frames, "Stop after this many frames");
    auto* oe = app.add_flag("--effects-once", stop.effects_once,
                            "Play each of the 13 effects for one cycle (pressing once during\n"
                            "each), then stop when the 13th returns");
    for (auto* a : {oc, om, of, oe}) {
        for (auto* b : {oc, om, of, oe}) {
            if (a != b) a->excludes(b);
        }
    }
    sim::core::TimingOptions timing;
    app.add_option("--timing", timing.model,
                   "Time model: one (every instruction one cycle, the default) or core (the "
                   "processor's instruction timings)")
        ->transform(CLI::CheckedTransformer(std::map<std::string, sim::core::Timing>{{"one", sim::core::Timing::One},
                                                                                {"core", sim::core::Timing::Core}}));
    app.add_option("--flash-wait", timing.flash_wait,
                   "Wait states of each 32-bit flash fetch under --timing core (default 0)")
        ->check(CLI::Range(0u, 15u));
    app.add_option("--bus-wait", timing.bus_wait,
                   "Wait states of each peripheral access under --timing core (default 0)")
        ->check(CLI::Range(0u, 15u));
    app.add_option("--clock", clock_hz, "Processor clock for the time axis, Hz (default 3e6)")
        ->check(CLI::Range(1e3, 1e10));
    app.footer("Without a stop option the run lasts 1000 ms of emulated time; --live with keys (on a\n"
               "terminal) and --serve run until stopped. --until-frames gives up after 60 s of\n"
               "emulated time without a frame.");
    sim::outputs::Options out_opts;
    sim::outputs::add_options(app, out_opts);
    sim::checks::CliOptions scenario_opts;
    sim::checks::add_options(app, scenario_opts);
    std::string serve_at;
    auto* os = app.add_option("--serve", serve_at,
                   "Show the board in a browser at [HOST:]PORT (HOST 127.0.0.1 unless given, PORT 0\n"
                   "picks a free one): the run goes in real time times --speed until Ctrl-C or a\n"
                   "stop option")
        ->excludes(oe)
        ->excludes(app.get_option("--live"));
    sim::capture::CliOptions capture_opts;
    sim::capture::add_options(app, capture_opts);
    sim::debug::Options debug_opts;
    sim::debug::add_options(app, debug_opts);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& e) {
        fail(e.what());
    }

    if (!capture_opts.decode.empty()) {
        if (!image_path.empty()) fail("--decode reads a capture instead of running an image: give one, not both");
        if (!presses.empty() || !presses_file.empty() || stop.any() || !scenario_opts.scenario.empty() ||
            !scenario_opts.record.empty() || debug_opts.gdb_port || !debug_opts.coverage.empty()) {
            fail("--decode takes the output options, --live, --serve, --compare, --link-report, --link-timing, --map, "
                 "--drivers and --clock; presses, stop options, --scenario, --record, --gdb and --coverage need an image");
        }
        if (os->count() > 0) capture_opts.serve = serve_at.empty() ? "0" : serve_at;
        // Ctrl-C ends the capture's reading (a live stream's read returns), then the summary.
        struct sigaction sa {};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
        try {
            return sim::capture::decode(capture_opts, drivers, clock_hz, out_opts, scenario_opts, std::cout);
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }
    if (image_path.empty()) fail("IMAGE is required (or --decode CAPTURE.vcd)");
    if (!capture_opts.map.empty()) fail("--map names the lines of a capture: it needs --decode");

    sim::core::Image image;
    try {
        image = sim::core::Image::load_file(image_path);
    } catch (const sim::core::LoadError& e) {
        fail(e.what());
    }
    if (drivers == 0) drivers = image.has_symbol("GSdata4") ? 4 : 1;
    if (stop.effects_once && !image.has_symbol(sim::effects::kRoutines[1])) {
        fail(image_path + ": --effects-once needs an image with the effect routines");
    }

    std::vector<sim::checks::Press> schedule;
    try {
        for (const auto& p : presses) schedule.push_back(sim::checks::parse_press(p, clock_hz));
        if (!presses_file.empty()) {
            auto more = sim::checks::read_presses(presses_file, clock_hz);
            schedule.insert(schedule.end(), more.begin(), more.end());
        }
    } catch (const sim::checks::PressError& e) {
        fail(e.what());
    }

    const sim::core::RunInfo info{image_path, drivers, clock_hz};
    std::vector<std::unique_ptr<sim::core::FrameSink>> sinks;
    try {
        sinks = sim::outputs::make_sinks(out_opts, info);
    } catch (const std::exception& e) {
        fail(e.what());
    }

    std::unique_ptr<sim::checks::RunChecks> session;
    try {
        session = std::make_unique<sim::checks::RunChecks>(scenario_opts, info);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (session->has_scenario() && stop.any()) {
        fail("--scenario drives the run; it cannot be combined with --until-* or --effects-once");
    }
    sim::outputs::LiveSink* live = sim::outputs::live_view(sinks);
    // With keys, the live view runs until q or Ctrl-C unless told otherwise.
    if (live != nullptr && live->can_read_keys() && !stop.any() && !session->has_scenario() && os->count() == 0)
        stop.cycle = UINT64_MAX;
    std::optional<sim::serve::ServeOptions> served;
    if (os->count() > 0) {
        if (session->has_scenario()) fail("--scenario drives the run; it cannot be combined with --serve");
        try {
            served = sim::serve::ServeOptions{sim::serve::parse_listen(serve_at), clock_hz, out_opts.speed, {}};
        } catch (const sim::serve::ListenError& e) {
            fail(e.what());
        }
        if (stop.cycle) served->limits.until_cycle = *stop.cycle;
        if (stop.ms) served->limits.until_cycle = static_cast<uint64_t>(*stop.ms * clock_hz / 1000.0);
        if (stop.frames) served->limits.until_latches = *stop.frames;
    } else if (!stop.any()) {
        stop.frames = session->frames_needed();  // as many frames as the golden log holds
    }

    std::unique_ptr<sim::debug::DebugSession> debugging;
    try {
        debugging = std::make_unique<sim::debug::DebugSession>(debug_opts, image_path, image, clock_hz);
    } catch (const std::exception& e) {
        fail(e.what());
    }

    sim::core::Options emu_opts{drivers, false, 16};
    emu_opts.timing = timing;
    sim::core::Emulator emu(image, emu_opts);
    sim::effects::Tracker effects(emu);
    sim::checks::Summary summary;
    emu.add_sink(summary);
    for (const auto& s : sinks) emu.add_sink(*s);
    // Every press ledsim makes itself goes through here (also for --record).
    auto press_after_frame = [&](uint64_t frame) {
        emu.press_after_latch(frame);
        session->pressed_after_frame(frame);
    };
    auto press_at = [&](uint64_t cycle) {
        if (cycle <= emu.cycles()) {
            emu.press_now();
        } else {
            emu.press_at_cycle(cycle);
        }
        session->pressed_at(std::max(cycle, emu.cycles()));
    };
    for (const auto& p : schedule) {
        if (p.after_frame) {
            press_after_frame(p.value);
        } else {
            press_at(p.value);
        }
    }
    summary.begin(info);
    for (auto& s : sinks) s->begin(info);
    session->attach(emu);
    debugging->attach(emu);

    // A debugger first; after it detaches the run goes on to its stop option.
    bool killed = false;
    try {
        killed = !debugging->debug(emu, std::cerr, debug_bound(stop, clock_hz));
    } catch (const std::exception& e) {
        fail(e.what());
    }

    if (live != nullptr) {
        const bool has_key_flag = image.has_symbol("key_flag");
        live->set_controls({
            [&] { press_at(emu.cycles()); },
            [&] {  // three contacts 1 ms apart
                const uint64_t now = emu.cycles(), ms = static_cast<uint64_t>(clock_hz / 1000);
                for (uint64_t k = 0; k < 3; ++k) press_at(now + k * ms);
            },
            [&] { emu.request_stop(); },
            [&emu, has_key_flag]() -> std::optional<int> {
                if (!has_key_flag) return std::nullopt;
                return emu.read_u8("key_flag");
            },
            [](int effect) -> std::string { return sim::effects::routine(effect); },
        });
    }
    sim::serve::ViewSink view(drivers, out_opts.driver_scaling);
    if (served) emu.add_sink(view);

    g_emulator = &emu;
    std::signal(SIGINT, on_sigint);
    std::signal(SIGTERM, on_sigint);

    sim::run::Progress progress(clock_hz, !out_opts.live);
    if (live != nullptr) progress.between_slices = [live](uint64_t cycle) { live->pace(cycle); };
    sim::run::Outcome outcome;
    int scenario_status = 0;
    const bool scripted = session->has_scenario();
    if (killed) {
        outcome.reason = emu.faulted() ? sim::core::StopReason::Fault : sim::core::StopReason::Halted;
    } else if (served) {
        std::signal(SIGPIPE, SIG_IGN);  // a page that goes away is the server's business
        try {
            outcome.reason = sim::serve::serve(emu, view, *served, std::cout, std::cerr);
        } catch (const sim::serve::ListenError& e) {
            fail(e.what());
        }
    } else if (scripted) {
        scenario_status = session->run_scenario(emu, effects, std::cout);
        outcome.reason = emu.faulted() ? sim::core::StopReason::Fault : sim::core::StopReason::Condition;
    } else {
        outcome = sim::run::to_stop(emu, effects, stop, clock_hz, {press_at, press_after_frame}, progress);
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_emulator = nullptr;

    summary.end(emu.cycles());
    // A file that cannot be finished (a full disk) is reported, and the other
    // outputs are still finished.
    bool output_failed = false;
    for (auto& s : sinks) {
        try {
            s->end(emu.cycles());
        } catch (const std::exception& e) {
            std::cerr << "ledsim: error: " << e.what() << "\n";
            output_failed = true;
        }
    }
    const bool quit = sim::outputs::LiveSink::quit_by_key();
    std::string stopped_by = killed     ? "the debugger (kill)"
                             : scripted ? "the end of the scenario"
                                        : outcome.stopped_by();
    if (quit) stopped_by = "the q key";
    if (!quit && outcome.reason == sim::core::StopReason::Interrupted && g_signal == SIGTERM) stopped_by = "SIGTERM";
    summary.print(std::cout, emu, stopped_by);
    try {
        debugging->finish(std::cout);
    } catch (const std::exception& e) {
        std::cerr << "ledsim: error: " << e.what() << "\n";
        output_failed = true;
    }
    int compare_status = 0;
    try {
        compare_status = session->finish(emu.cycles(), std::cout);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (output_failed) return 2;
    if (emu.faulted() || scenario_status != 0 || compare_status != 0) return 1;
    return outcome.reason == sim::core::StopReason::Interrupted && !quit ? 128 + static_cast<int>(g_signal) : 0;
}

int main(int argc, char** argv) {
    try {
        return ledsim_main(argc, argv);
    } catch (const std::exception& e) {
        return tools::report_error("ledsim", e);
    }
}
