// ledsim: runs a firmware image on the emulated board and prints what the
// link carried. Exit status: 0 after a clean run, 1 when the emulated core
// faulted (after the report), 2 on bad input.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/checks/presses.h"
#include "sim/checks/summary.h"

#include "sim/outputs/outputs.h"
#include "sim/checks/scenario.h"

namespace {

sim::Emulator* g_emulator = nullptr;
// --effects-once gives up when no effect has started after this many cycles.
constexpr uint64_t kNoEffectLimit = 100'000'000;
// --until-frames gives up after this much emulated time without a frame.
constexpr double kSilenceSeconds = 60.0;
// Exit status after Ctrl-C, as shells report a SIGINT.
constexpr int kInterruptedStatus = 130;

extern "C" void on_sigint(int /*sig*/) {
    if (g_emulator != nullptr) g_emulator->request_stop();
    sim::outputs::interrupt_pacing();  // the live view stops waiting at once
}

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "ledsim: error: " << message << "\n";
    std::exit(2);
}

// Progress on stderr while it is a terminal.
class Progress {
public:
    // Off when the live view draws on the terminal: the two would overwrite
    // each other.
    Progress(double hz, bool wanted) : on_(wanted && isatty(STDERR_FILENO) != 0), hz_(hz) {}
    void show(double fraction, uint64_t cycles) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;  // ten lines a second
        last_ = now;
        std::fprintf(stderr, "\r[%5.1f%%] %.1f ms emulated", 100.0 * std::min(fraction, 1.0),
                     static_cast<double>(cycles) * 1000.0 / hz_);
        std::fflush(stderr);
        shown_ = true;
    }
    void done() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    bool on_;
    double hz_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int ledsim_main(int argc, char** argv) {
    CLI::App app{
        "Runs a firmware image (ELF) on an emulated Cortex-M4 board with the LED driver\n"
        "chain on its link, and prints the frames sent, one line per effect run, faults\n"
        "and the stack peak. Exit status: 0 clean run, 1 the emulated core faulted,\n"
        "2 bad input, 130 stopped by Ctrl-C (the outputs are still complete).",
        "ledsim"};
    std::string image_path;
    int drivers = 0;
    std::vector<std::string> presses;
    std::string presses_file;
    std::optional<uint64_t> until_cycle, until_frames;
    std::optional<double> until_ms;
    bool effects_once = false;
    double clock_hz = 3e6;

    app.add_option("IMAGE", image_path, "Firmware image (32-bit ARM ELF)")->required();
    app.add_option("--drivers", drivers,
                   "Drivers in the chain, 1 or 4 (default: 4 when the image has GSdata4, else 1)")
        ->check(CLI::IsMember({1, 4}));
    app.add_option("--press", presses,
                   "Button press: at a cycle (1000000), a time at the clock (12ms, 250us, 1.5s)\n"
                   "or right after a frame (frame:480); repeatable");
    app.add_option("--presses", presses_file,
                   "File with one press per line, as --press ('#' starts a comment)");
    auto* oc = app.add_option("--until-cycle", until_cycle, "Stop at this cycle");
    auto* om = app.add_option("--until-ms", until_ms, "Stop at this emulated time in ms")
                   ->check(CLI::NonNegativeNumber);
    auto* of = app.add_option("--until-frames", until_frames, "Stop after this many frames");
    auto* oe = app.add_flag("--effects-once", effects_once,
                            "Play each of the 13 effects for one cycle (pressing once during\n"
                            "each), then stop when the 13th returns");
    for (auto* a : {oc, om, of, oe}) {
        for (auto* b : {oc, om, of, oe}) {
            if (a != b) a->excludes(b);
        }
    }
    app.add_option("--clock", clock_hz, "Processor clock for the time axis, Hz (default 3e6)")
        ->check(CLI::Range(1e3, 1e10));
    app.footer("Without a stop option the run lasts 1000 ms of emulated time. --until-frames gives\n"
               "up after 60 s of emulated time without a frame.");
    sim::outputs::Options out_opts;
    sim::outputs::add_options(app, out_opts);
    sim::scenario::CliOptions scenario_opts;
    sim::scenario::add_options(app, scenario_opts);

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

    sim::Image image;
    try {
        image = sim::Image::load_file(image_path);
    } catch (const sim::LoadError& e) {
        fail(e.what());
    }
    if (drivers == 0) drivers = image.has_symbol("GSdata4") ? 4 : 1;
    if (effects_once && !image.has_symbol(sim::kEffectRoutines[1])) {
        fail(image_path + ": --effects-once needs an image with the effect routines");
    }

    std::vector<sim::Press> schedule;
    try {
        for (const auto& p : presses) schedule.push_back(sim::parse_press(p, clock_hz));
        if (!presses_file.empty()) {
            auto more = sim::read_presses(presses_file, clock_hz);
            schedule.insert(schedule.end(), more.begin(), more.end());
        }
    } catch (const sim::PressError& e) {
        fail(e.what());
    }

    const sim::RunInfo info{image_path, drivers, clock_hz};
    std::vector<std::unique_ptr<sim::FrameSink>> sinks;
    try {
        sinks = sim::outputs::make_sinks(out_opts, info);
    } catch (const std::exception& e) {
        fail(e.what());
    }

    std::unique_ptr<sim::scenario::Session> session;
    try {
        session = std::make_unique<sim::scenario::Session>(scenario_opts, info);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (session->has_scenario() && (effects_once || until_cycle || until_ms || until_frames)) {
        fail("--scenario drives the run; it cannot be combined with --until-* or --effects-once");
    }
    if (!effects_once && !until_cycle && !until_ms && !until_frames) {
        until_frames = session->frames_needed();  // as many frames as the golden log holds
    }

    sim::Emulator emu(image, sim::Options{drivers, false, 16});
    sim::Summary summary;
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

    g_emulator = &emu;
    std::signal(SIGINT, on_sigint);

    Progress progress(clock_hz, !out_opts.live);
    sim::StopReason reason = sim::StopReason::Cycle;
    const uint64_t slice = static_cast<uint64_t>(clock_hz / 20);  // 50 ms of emulated time
    int scenario_status = 0;
    bool gave_up = false;
    const bool scripted = session->has_scenario();
    if (scripted) {
        scenario_status = session->run_scenario(emu, std::cout);
        reason = emu.faulted() ? sim::StopReason::Fault : sim::StopReason::Condition;
    } else if (effects_once) {
        // Press during each effect's cycle: the selector reads the next value
        // when the cycle ends. The press during effect 13 returns it to idle.
        press_after_frame(2);  // after the two control frames
        size_t pressed = 0;
        for (;;) {
            const size_t runs = emu.effect_runs().size();
            if (runs > pressed) {
                press_at(emu.cycles());
                pressed = runs;
            }
            if (runs >= static_cast<size_t>(sim::kEffectCount) && emu.effect_runs().back().finished) {
                reason = sim::StopReason::Condition;
                break;
            }
            sim::Until u;
            u.cycle = emu.cycles() + slice;
            u.effect_change = true;
            reason = emu.run(u);
            progress.show(static_cast<double>(emu.effect_runs().size()) / sim::kEffectCount,
                          emu.cycles());
            if (reason == sim::StopReason::Fault || reason == sim::StopReason::Interrupted) break;
            if (emu.effect_runs().empty() && emu.cycles() > kNoEffectLimit) break;  // idle image
        }
    } else if (until_frames) {
        // An image that has stopped sending (quadchain after its three frames,
        // fxstrip while idle) never reaches the count: give up after a silence.
        const auto silence = static_cast<uint64_t>(kSilenceSeconds * clock_hz);
        uint64_t last_frames = emu.latches(), last_change = emu.cycles();
        for (;;) {
            sim::Until u;
            u.cycle = emu.cycles() + slice;
            u.latches = *until_frames;
            reason = emu.run(u);
            progress.show(static_cast<double>(emu.latches()) / static_cast<double>(std::max<uint64_t>(*until_frames, 1)),
                          emu.cycles());
            if (reason != sim::StopReason::Cycle) break;
            if (emu.latches() != last_frames) {
                last_frames = emu.latches();
                last_change = emu.cycles();
            } else if (emu.cycles() - last_change >= silence) {
                gave_up = true;
                break;
            }
        }
    } else {
        uint64_t end = until_cycle ? *until_cycle
                                   : static_cast<uint64_t>((until_ms ? *until_ms : 1000.0) *
                                                           clock_hz / 1000.0);
        for (;;) {
            reason = emu.run_until_cycle(std::min(end, emu.cycles() + slice));
            progress.show(static_cast<double>(emu.cycles()) / static_cast<double>(std::max<uint64_t>(end, 1)),
                          emu.cycles());
            if (reason != sim::StopReason::Cycle || emu.cycles() >= end) break;
        }
    }
    progress.done();
    std::signal(SIGINT, SIG_DFL);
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
    std::string stopped_by = sim::to_string(reason);
    if (reason == sim::StopReason::Condition && effects_once) stopped_by = "the end of the 13th effect";
    if (reason == sim::StopReason::Condition && scripted) stopped_by = "the end of the scenario";
    if (reason == sim::StopReason::Interrupted) stopped_by = "Ctrl-C";
    if (gave_up) {
        stopped_by = "no frame for " + std::to_string(static_cast<int>(kSilenceSeconds)) +
                     " s (the frame count was not reached)";
    }
    summary.print(std::cout, emu, stopped_by);
    int compare_status = 0;
    try {
        compare_status = session->finish(emu.cycles(), std::cout);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (output_failed) return 2;
    if (emu.faulted() || scenario_status != 0 || compare_status != 0) return 1;
    return reason == sim::StopReason::Interrupted ? kInterruptedStatus : 0;
}

int main(int argc, char** argv) {
    try {
        return ledsim_main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "ledsim: error: " << e.what() << "\n";
        return 2;
    }
}
