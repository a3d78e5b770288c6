// ledsim-capture-bench: how fast ledsim --decode reads a large capture and how
// much memory it needs. Makes a synthetic capture of the given size (deleted
// afterwards), times the VCD reader alone and ledsim --decode on it as a
// child process by turns (best of --runs), and reports the decoder's wall
// time, its share of the reader's speed and its peak resident memory.
// --write only makes a capture and keeps it, for timing other tools on the
// same file. Exit status: 0 when both targets are met, 1 when one is
// missed, 2 on bad input.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "sim/capture/synthetic.h"
#include "tools/usage.h"

namespace {

using tools::fail;

// Parses the options, then takes one of two ways: with --write it makes a capture and returns,
// otherwise it makes a temporary one, has time_decode measure the reader and the decoder on it,
// and compares the decoder's figures with these two limits. Errors leave through fail or as
// exceptions that main turns into an exit status. The temporary file belongs to a guard object, so
// it goes whichever way the function ends.
constexpr double kTargetMBps = 100, kTargetPeakMB = 64;

}  // namespace

int bench_main(int argc, char** argv) {
    CLI::App app{
        "Makes a synthetic capture of the link (24 MHz samples, sigrok's VCD style), times\n"
        "the VCD reader alone and ledsim --decode on it, and prints MB/s, the decoder's\n"
        "share of the reader's speed and peak memory beside their targets (100 MB/s,\n"
        "64 MB). The capture is deleted afterwards (--write makes one and keeps it).",
        "ledsim-capture-bench"};
    app.set_version_flag("-V,--version", tools::version_line("ledsim-capture-bench"));
    std::string ledsim;
    // MB here is 1e6 bytes throughout: the default 1000 asks for 1,000,000,000 bytes, and a
    // fraction such as 1.5 works too.
    double size_mb = 1000;
    std::string dir = std::filesystem::temp_directory_path().string();
    // Not marked as required, because --write does without it; the check follows after parsing.
    app.add_option("--ledsim", ledsim, "The ledsim to run (required unless --write)");
    app.add_option("--size", size_mb, "Size of the capture in MB (default 1000)")
        ->check(CLI::Range(1.0, 1e6));
    app.add_option("--dir", dir, "Folder for the capture (default: the temporary folder)");
    int runs = 3;
    app.add_option("--runs", runs, "Times the reader and the decoder each run, the best counting (default 3)")
        ->check(CLI::Range(1, 100));
    std::string write_only;
    app.add_option("--write", write_only,
                   "Only write the capture (--size MB) to this file and keep it, for other tools to\n"
                   "read; nothing is timed")
        ->option_text("FILE.vcd");
    // CallForHelp derives from ParseError, so its handler has to come first or a request for help
    // would be handled as an error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        if (tools::printed_version(e)) return 0;
        fail(e.what());
    }
    if (!write_only.empty()) {
        try {
            const sim::capture::Synthetic made =
                sim::capture::write_synthetic_capture(write_only, static_cast<uint64_t>(size_mb * 1e6));
            std::printf("capture: %.1f MB, %llu frames, %llu changes in %s\n",
                        static_cast<double>(made.bytes) / 1e6, static_cast<unsigned long long>(made.frames),
                        static_cast<unsigned long long>(made.changes), write_only.c_str());
        } catch (const std::exception& e) {
            fail(e.what());
        }
        return 0;
    }
    // Both checks come before the capture is made, so a wrong path is reported at once and not
    // after a gigabyte has been written.
    if (ledsim.empty()) fail("--ledsim is required (unless --write)");
    if (access(ledsim.c_str(), X_OK) != 0) fail(ledsim + ": not an executable");
    // The process id in the name keeps two benches running in the same folder off each other's
    // file.
    const std::string path =
        (std::filesystem::path(dir) / ("capture-bench." + std::to_string(getpid()) + ".vcd")).string();
    // Declared before the capture is written, so its destructor also deletes a partly written file
    // when the writer throws, as well as the whole one on a normal return.
    struct Remove {
        std::string p;
        ~Remove() { std::filesystem::remove(p); }
    } remove{path};

    const auto t0 = std::chrono::steady_clock::now();
    sim::capture::Synthetic made;
    try {
        made = sim::capture::write_synthetic_capture(path, static_cast<uint64_t>(size_mb * 1e6));
    } catch (const std::exception& e) {
        fail(e.what());
    }
    // The time taken to make the capture is only printed; it enters neither target.
    const double make_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("capture: %.1f MB, %llu frames, %llu changes (made in %.1f s)\n",
                static_cast<double>(made.bytes) / 1e6, static_cast<unsigned long long>(made.frames),
                static_cast<unsigned long long>(made.changes), make_s);

    sim::capture::DecodeFigures f;
    try {
        f = sim::capture::time_decode(ledsim, path, runs);
    } catch (const std::runtime_error& e) {
        fail(e.what());
    }
    const double read_s = f.read_seconds, decode_s = f.decode_seconds, peak_mb = f.peak_mb;
    const uint64_t read_bytes = f.read_bytes;
    // Each speed divides by its own byte count and best time: 1e9 bytes read in 4 s is 250 MB/s,
    // and if decoding takes 8 s, 125 MB/s, the share printed is 0.50.
    const double read_mbps = static_cast<double>(read_bytes) / 1e6 / read_s;
    const double mbps = static_cast<double>(made.bytes) / 1e6 / decode_s;
    std::printf("VCD reader alone: %.2f s, %.0f MB/s (best of %d)\n", read_s, read_mbps, runs);
    std::printf(
        "ledsim --decode: %.2f s, %.0f MB/s (best of %d; target at least %.0f), %.2f of the reader's speed; "
        "peak memory %.1f MB (target under %.0f)\n",
        decode_s, mbps, runs, kTargetMBps, mbps / read_mbps, peak_mb, kTargetPeakMB);
    // The limits differ at the edge: exactly 100 MB/s passes, exactly 64 MB of peak memory does
    // not. The reader's share is shown but not judged.
    const bool ok = mbps >= kTargetMBps && peak_mb < kTargetPeakMB;
    std::printf("%s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    try {
        return bench_main(argc, argv);
    } catch (const std::exception& e) {
        return tools::report_error("ledsim-capture-bench", e);
    }
}
