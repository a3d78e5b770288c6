// ledsim-soak: runs fxstrip on the emulated board for hours of board time
// under a seeded random press schedule and checks every latched frame against
// the effects' rules. Prints the figures; exit status 0 when every check held,
// 1 on any mismatch or fault, 2 on bad input.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "sim/core/decimal.h"
#include "sim/core/elf.h"
#include "sim/soak/run.h"

namespace {

std::atomic<bool> g_stop{false};
extern "C" void on_sigint(int /*sig*/) { g_stop.store(true); }

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "ledsim-soak: error: " << message << "\n";
    std::exit(2);
}

// "10h", "10min", "90s", "250ms" or a plain number of seconds.
double parse_duration(const std::string& text) {
    struct Unit {
        const char* suffix;
        double seconds;
    };
    static constexpr Unit kUnits[] = {{"min", 60.0}, {"ms", 1e-3}, {"h", 3600.0}, {"s", 1.0}};
    std::string number = text;
    double scale = 1.0;
    for (const Unit& u : kUnits) {
        const std::string suffix = u.suffix;
        if (text.size() > suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            number = text.substr(0, text.size() - suffix.size());
            scale = u.seconds;
            break;
        }
    }
    if (!sim::is_decimal(number)) {
        fail("bad duration '" + text + "': expected a number with h, min, s or ms");
    }
    const double v = std::stod(number) * scale;
    if (!(v > 0) || v > 1e6) fail("bad duration '" + text + "': out of range");
    return v;
}

std::string hms(double seconds) {
    const auto s = static_cast<uint64_t>(std::llround(seconds));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60));
    return buf;
}

int soak_main(int argc, char** argv) {
    CLI::App app{
        "Soak run of fxstrip: runs the image on the emulated board for a stretch of board\n"
        "time under a seeded random press schedule (bursts of 2 to 50 presses 1 us to 1 ms\n"
        "apart, presses during the set-up and while the button handler runs) and checks\n"
        "every latched frame against an independent model of the effects: the effect that\n"
        "runs follows from the presses counted, every frame and pause is exact, every run\n"
        "completes, the link protocol is clean, no fault, the stack within its 512 bytes.\n"
        "Exit status: 0 every check held, 1 a mismatch or fault, 2 bad input.",
        "ledsim-soak"};
    std::string image_path, duration = "10h";
    uint64_t seed = 1, presses = 10'000;
    double clock_hz = 3e6;
    app.add_option("IMAGE", image_path, "fxstrip image (32-bit ARM ELF)")->required();
    app.add_option("-t,--time", duration,
                   "Emulated board time: 10h, 10min, 90s, 250ms (default 10h)");
    app.add_option("-p,--presses", presses, "Button presses in the schedule (default 10000)");
    app.add_option("-s,--seed", seed, "Seed of the press schedule (default 1)");
    app.add_option("--clock-hz", clock_hz, "Assumed processor clock (default 3e6)")
        ->check(CLI::Range(1e3, 1e9));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fail(e.what());
    }

    const double seconds = parse_duration(duration);
    const auto cycles = static_cast<uint64_t>(std::llround(seconds * clock_hz));
    if (cycles < 1'000'000) fail("bad duration '" + duration + "': under a million cycles");
    sim::Image image;
    try {
        image = sim::Image::load_file(image_path);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (!image.has_symbol("PORT1_IRQHandler") || !image.has_symbol("breath_fresh_Red")) {
        fail(image_path + ": not the fxstrip image (no PORT1_IRQHandler or effect routines)");
    }

    const bool tty = isatty(STDERR_FILENO) != 0;
    std::signal(SIGINT, on_sigint);
    soak::SoakParams params;
    params.cycles = cycles;
    params.clock_hz = clock_hz;
    params.seed = seed;
    params.presses = presses;
    params.stop = &g_stop;
    auto last = std::chrono::steady_clock::now();
    if (tty) {
        params.progress = [&](uint64_t done, const soak::Totals& t) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last < std::chrono::milliseconds(500)) return;
            last = now;
            std::fprintf(stderr, "\r[%5.1f%%] %s of %s board time, %llu presses counted, "
                         "%llu frames checked, %llu errors",
                         100.0 * static_cast<double>(done) / static_cast<double>(cycles),
                         hms(static_cast<double>(done) / clock_hz).c_str(), hms(seconds).c_str(),
                         static_cast<unsigned long long>(t.interrupts),
                         static_cast<unsigned long long>(t.frames_checked),
                         static_cast<unsigned long long>(t.error_count()));
            std::fflush(stderr);
        };
    }

    soak::SoakResult r;
    try {
        r = soak::run_soak(image, params);
    } catch (const std::exception& e) {
        if (tty) std::fprintf(stderr, "\r\033[K");
        std::cerr << "ledsim-soak: error: " << e.what() << "\n";
        return 1;
    }
    if (tty) std::fprintf(stderr, "\r\033[K");

    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    const soak::Totals& t = r.totals;
    std::printf("image               %s\n", image_path.c_str());
    std::printf("seed                %llu\n", u(seed));
    std::printf("emulated time       %s (%llu cycles at %.0f Hz)%s\n",
                hms(static_cast<double>(r.cycles) / clock_hz).c_str(), u(r.cycles), clock_hz,
                r.interrupted ? ", interrupted" : "");
    std::printf("presses             %llu (%llu during set-up, %llu in %llu bursts, %llu while "
                "a handler ran or its flag was set)\n",
                u(r.presses_delivered), u(r.schedule.during_setup), u(r.schedule.in_bursts),
                u(r.schedule.bursts), u(r.schedule.in_handler));
    std::printf("counted presses     %llu (merged while the flag was set: %llu, pending at the "
                "end: %d)%s\n",
                u(t.interrupts), u(r.presses_merged), r.flag_pending_at_end ? 1 : 0,
                r.presses_accounted() ? "" : "  MISMATCH with the core's count");
    std::printf("frames checked      %llu (+%llu control frames)\n", u(t.frames_checked),
                u(t.control_frames));
    std::printf("effect runs         %llu complete", u([&] {
                    uint64_t n = 0;
                    for (uint64_t v : t.runs) n += v;
                    return n;
                }()));
    std::printf(", %llu cut by the end, %llu started in the race window\n", u(t.cut_at_end),
                u(t.races));
    for (int k = 1; k <= rules::kEffects; ++k) {
        std::printf("  %2d %-42s %llu\n", k, rules::effect_name(k).c_str(),
                    u(t.runs[static_cast<size_t>(k)]));
    }
    std::printf("faults              %llu%s%s\n", u(r.faults()),
                r.core_fault.empty() ? "" : ("  core: " + r.core_fault).c_str(),
                r.system_resets + r.ignored_clock_writes == 0
                    ? ""
                    : ("  system resets " + std::to_string(r.system_resets) +
                       ", ignored clock-system writes " + std::to_string(r.ignored_clock_writes))
                          .c_str());
    std::printf("protocol faults     %llu\n", u(t.count(soak::ErrorKind::Protocol)));
    std::printf("mismatching frames  %llu\n", u(t.count(soak::ErrorKind::Frame)));
    std::printf("wrong selections    %llu\n", u(t.count(soak::ErrorKind::Selection)));
    std::printf("truncated runs      %llu\n", u(t.count(soak::ErrorKind::Truncated)));
    std::printf("timing errors       %llu\n", u(t.count(soak::ErrorKind::Timing)));
    std::printf("set-up errors       %llu\n", u(t.count(soak::ErrorKind::Setup)));
    std::printf("stack peak          %u of %u bytes\n", r.stack_peak, soak::kStackBytes);
    std::printf("wall time           %.1f s (%.1f board seconds per second)\n", r.wall_seconds,
                static_cast<double>(r.cycles) / clock_hz / std::max(r.wall_seconds, 1e-9));
    for (const soak::Error& e : r.errors) {
        std::printf("error at cycle %llu: %s: %s\n", u(e.cycle), soak::to_string(e.kind),
                    e.what.c_str());
    }
    std::printf("result              %s\n", r.passed() ? "PASS" : "FAIL");
    return r.passed() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return soak_main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ledsim-soak: error: %s\n", e.what());
        return 2;
    }
}
