// ledsim-capture-bench: how fast ledsim --decode reads a large capture and how
// much memory it needs. Makes a synthetic capture of the given size (it is
// never kept), times the VCD reader alone, then runs ledsim --decode on it as
// a child process and reports its wall time and peak resident memory. Exit
// status: 0 when both targets are met, 1 when one is missed, 2 on bad input.
#include <sys/resource.h>
#include <sys/wait.h>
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

constexpr double kTargetMBps = 100, kTargetPeakMB = 64;

}  // namespace

int bench_main(int argc, char** argv) {
    CLI::App app{"Makes a synthetic capture of the link (24 MHz samples, sigrok's VCD style), times\n"
                 "the VCD reader alone and ledsim --decode on it, and prints MB/s and peak memory\n"
                 "beside their targets (100 MB/s, 64 MB). The capture is deleted afterwards.",
                 "ledsim-capture-bench"};
    std::string ledsim;
    double size_mb = 1000;
    std::string dir = std::filesystem::temp_directory_path().string();
    app.add_option("--ledsim", ledsim, "The ledsim to run")->required();
    app.add_option("--size", size_mb, "Size of the capture in MB (default 1000)")->check(CLI::Range(1.0, 1e6));
    app.add_option("--dir", dir, "Folder for the capture (default: the temporary folder)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        fail(e.what());
    }
    if (access(ledsim.c_str(), X_OK) != 0) fail(ledsim + ": not an executable");
    const std::string path = (std::filesystem::path(dir) / ("capture-bench." + std::to_string(getpid()) + ".vcd")).string();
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
    const double make_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("capture: %.1f MB, %llu frames, %llu changes (made in %.1f s)\n", static_cast<double>(made.bytes) / 1e6,
                static_cast<unsigned long long>(made.frames), static_cast<unsigned long long>(made.changes), make_s);

    const sim::capture::ReadFigures read = sim::capture::time_reader(path);
    std::printf("VCD reader alone: %.1f s, %.0f MB/s\n", read.seconds, static_cast<double>(read.bytes) / 1e6 / read.seconds);

    std::fflush(stdout);  // the child must not repeat what is buffered
    const auto t1 = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) fail("fork failed");
    if (child == 0) {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        execl(ledsim.c_str(), ledsim.c_str(), "--decode", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) fail("wait failed");
    const double decode_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("ledsim --decode exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    const double mbps = static_cast<double>(made.bytes) / 1e6 / decode_s;
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB
    std::printf("ledsim --decode: %.1f s, %.0f MB/s (target at least %.0f), peak memory %.1f MB (target under %.0f)\n",
                decode_s, mbps, kTargetMBps, peak_mb, kTargetPeakMB);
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
