// Cost of each output on a breathing stream driven bit by bit through the
// link observer: time per frame over the observer alone, and bytes per frame.
// Prints figures; asserts nothing. Usage: outputs_bench [frames] (default 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "sim/outputs/sinks.h"
#include "tests/outputs/support.h"

using namespace outtest;

namespace {

// Breathing at full speed: level up and down, every LED the same colour,
// one frame every ~25 ms of emulated time at 3 MHz (like the firmware's).
double run(long frames, sim::core::FrameSink* sink) {
    // A null sink leaves the list empty, which gives the cost of the observer alone.
    std::vector<sim::core::FrameSink*> sinks;
    if (sink) sinks.push_back(sink);
    Wire w(1, sinks, 30);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; ++i) {
        // A triangle wave of 512 frames: 0 to 255 over the first 256, then 255 back to 0, so
        // frames 255 and 256 are both at the top.
        const long level = i % 512 < 256 ? i % 256 : 511 - i % 512;
        // The level is squared as a share of full scale: level 51 is a fifth of 255, so g is 65535
        // / 25, cut to 2621. The leading 65535.0 makes the whole product floating point.
        const auto g = static_cast<uint16_t>(65535.0 * level * level / (255.0 * 255.0));
        w.send_gs({all_leds(g, 0, static_cast<uint16_t>(g / 2))});
    }
    // Ends inside the timed span, so what a sink does only at its end, such as finishing its file,
    // is part of its cost.
    w.end();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf(
            "Usage: outputs_bench [FRAMES]\n"
            "Drives FRAMES breathing frames (default 2000) bit by bit through the link\n"
            "observer into each output in turn and prints the time and bytes per frame.\n");
        return 0;
    }
    long frames = 2000;
    if (argc > 2) {
        std::fprintf(stderr, "outputs_bench: one argument at most (see --help)\n");
        return 2;
    }
    if (argc == 2) {
        char* end = nullptr;
        frames = std::strtol(argv[1], &end, 10);
        // A number with a tail such as "12x" leaves end on the x and is refused. A value too large
        // for long comes back as LONG_MAX and fails the upper limit.
        if (*argv[1] == '\0' || *end != '\0' || frames <= 0 || frames > 1000000) {
            std::fprintf(stderr, "outputs_bench: FRAMES must be a whole number from 1 to 1000000, not '%s'\n",
                         argv[1]);
            return 2;
        }
    }
    ScratchDir dir;
    sim::core::RunInfo info;
    info.clock_hz = 3e6;
    // Each figure is the best of three runs, less the best of three of the
    // observer alone.
    auto best = [&](const std::function<double()>& f) { return std::min({f(), f(), f()}); };
    const double base = best([&] { return run(frames, nullptr); });
    std::printf("%ld frames of 769 bits, 1 driver; link observer alone %.1f us/frame\n", frames,
                base * 1e6 / frames);
    std::printf("%-10s %12s %14s %12s\n", "output", "us/frame", "bytes/frame", "file bytes");
    // Takes the text of the live output, so its figure leaves out the cost of a terminal. It stays
    // open until the last row has run.
    std::FILE* null = std::fopen("/dev/null", "w");
    // make builds a fresh sink for each run, because a sink is used up once its run has ended. An
    // empty file name marks an output with no file to measure.
    struct Row {
        const char* name;
        std::string file;
        std::function<std::unique_ptr<sim::core::FrameSink>()> make;
    };
    const Row rows[] = {
        {"gif", dir.file("b.gif"),
         [&] { return std::make_unique<sim::outputs::GifSink>(dir.file("b.gif"), info, 1, false); }},
        {"timeline", dir.file("b.png"),
         [&] { return std::make_unique<sim::outputs::TimelineSink>(dir.file("b.png"), info, 0, false); }},
        {"vcd", dir.file("b.vcd"),
         [&] { return std::make_unique<sim::outputs::VcdSink>(dir.file("b.vcd"), info, true); }},
        {"jsonl", dir.file("b.jsonl"),
         [&] {
             return std::make_unique<sim::outputs::FrameLogSink>(
                 dir.file("b.jsonl"), info, sim::outputs::FrameLogSink::Format::JsonLines);
         }},
        {"csv", dir.file("b.csv"),
         [&] {
             return std::make_unique<sim::outputs::FrameLogSink>(dir.file("b.csv"), info,
                                                                 sim::outputs::FrameLogSink::Format::Csv);
         }},
        {"snapshot", dir.file("s.png"),
         [&] { return std::make_unique<sim::outputs::SnapshotSink>(dir.file("s.png"), info, false); }},
        {"live-text", "",
         [&] { return std::make_unique<sim::outputs::LiveSink>(info, 1, false, null, false); }},
    };
    for (const Row& r : rows) {
        // The temporary sink lives until run returns. It is built before the clock starts and
        // destroyed after it is read, so neither step is in the figure.
        const double t = best([&] { return run(frames, r.make().get()); });
        // The runs of a row write to the same path, so this is the size left by the last one.
        // file_size throws if the file is missing.
        const auto size = r.file.empty() ? 0 : std::filesystem::file_size(r.file);
        // Only the time above the base is shown: 0.14 s against a base of 0.10 s over 2000 frames
        // gives 20 us. Noise can push a very cheap output below zero.
        std::printf("%-10s %12.1f %14.1f %12ju\n", r.name, (t - base) * 1e6 / frames,
                    static_cast<double>(size) / frames, static_cast<uintmax_t>(size));
    }
    std::fclose(null);
    return 0;
}
