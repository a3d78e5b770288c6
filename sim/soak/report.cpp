// The soak run's figures as they are printed: emulated time and the time
// model it is counted in, presses counted and merged, frames checked and the
// cycles each took to send, effect runs, faults and errors by kind, stack
// peak, wall time and the verdict.
#include "sim/soak/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim::soak {

// Rounds to whole seconds before splitting, so 59.6 gives 0:01:00 and never 0:00:60. Hours run on
// past a day: 90061 seconds give 25:01:01.
std::string hms(double seconds) {
    const auto s = static_cast<uint64_t>(std::llround(seconds));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    return buf;
}

// The wait states are named only for the models other than One, where each instruction costs one
// cycle whatever they are.
std::string model_name(const sim::core::TimingOptions& t) {
    if (t.model == sim::core::Timing::One) return "one, every instruction one cycle";
    return std::string(sim::core::to_string(t.model)) + ", flash wait " + std::to_string(t.flash_wait) +
           ", bus wait " + std::to_string(t.bus_wait);
}

void print_report(const SoakResult& r, const std::string& image_path, uint64_t seed, double clock_hz) {
    // %llu needs unsigned long long, while uint64_t is unsigned long on some platforms.
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    const soak::Totals& t = r.totals;
    std::printf("image               %s\n", image_path.c_str());
    std::printf("seed                %llu\n", u(seed));
    // Cycles divided by the clock give board time: 10,800,000,000 cycles at 3 MHz print as
    // 1:00:00.
    std::printf("emulated time       %s (%llu cycles at %.0f Hz)%s\n",
                hms(static_cast<double>(r.cycles) / clock_hz).c_str(), u(r.cycles), clock_hz,
                r.interrupted ? ", interrupted" : "");
    std::printf("time model          %s\n", model_name(r.timing).c_str());
    std::printf("power-up seed       0x%016llx (the ports' output registers)\n",
                static_cast<unsigned long long>(r.power_up));
    std::printf(
        "presses             %llu (%llu during set-up, %llu in %llu bursts, %llu while "
        "a handler ran or its flag was set)\n",
        u(r.presses_delivered), u(r.schedule.during_setup), u(r.schedule.in_bursts), u(r.schedule.bursts),
        u(r.schedule.in_handler));
    // A press that arrives while the flag is set merges with the one waiting, so fewer presses may
    // be counted than were delivered. The mismatch mark appears only when presses_accounted()
    // finds that the figures don't add up.
    std::printf(
        "counted presses     %llu (merged while the flag was set: %llu, pending at the "
        "end: %d)%s\n",
        u(t.interrupts), u(r.presses_merged), r.flag_pending_at_end ? 1 : 0,
        r.presses_accounted() ? "" : "  MISMATCH with the core's count");
    std::printf("frames checked      %llu (+%llu control frames)\n", u(t.frames_checked),
                u(t.control_frames));
    std::printf("cycles per frame    %.1f (sending a grayscale frame: SendGSData, mean of %llu calls)\n",
                r.frames_sent.mean(), u(r.frames_sent.calls));
    // Adds up the complete runs of all effects. The line is left open here and the next printf
    // ends it.
    std::printf("effect runs         %llu complete", u([&] {
                    uint64_t n = 0;
                    for (uint64_t v : t.runs) n += v;
                    return n;
                }()));
    std::printf(", %llu cut by the end, %llu started in the race window\n", u(t.cut_at_end), u(t.races));
    // Effects without a complete run are listed too, so a 0 shows what the presses never reached
    // or the end cut short.
    for (int k = 1; k <= rules::kEffects; ++k) {
        std::printf("  %2d %-42s %llu\n", k, rules::effect_name(k).c_str(),
                    u(t.runs[static_cast<size_t>(k)]));
    }
    // The strings built here live until the whole printf call ends, which keeps their c_str()
    // pointers valid. Moving one into a const char* variable beforehand would leave it dangling.
    // The text on resets and clock writes appears when either count isn't zero.
    std::printf("faults              %llu%s%s\n", u(r.faults()),
                r.core_fault.empty() ? "" : ("  core: " + r.core_fault).c_str(),
                r.system_resets + r.ignored_clock_writes == 0
                    ? ""
                    : ("  system resets " + std::to_string(r.system_resets) +
                       ", ignored clock-system writes " + std::to_string(r.ignored_clock_writes))
                          .c_str());
    // These lines come from the totals, which count every error, and are printed even when they
    // are 0.
    std::printf("protocol faults     %llu\n", u(t.count(soak::ErrorKind::Protocol)));
    std::printf("mismatching frames  %llu\n", u(t.count(soak::ErrorKind::Frame)));
    std::printf("wrong selections    %llu\n", u(t.count(soak::ErrorKind::Selection)));
    std::printf("truncated runs      %llu\n", u(t.count(soak::ErrorKind::Truncated)));
    std::printf("timing errors       %llu\n", u(t.count(soak::ErrorKind::Timing)));
    std::printf("set-up errors       %llu\n", u(t.count(soak::ErrorKind::Setup)));
    std::printf("stack peak          %u of %u bytes\n", r.stack_peak, soak::kStackBytes);
    // The lower bound of 1e-9 avoids a division by zero when the wall time is 0. An hour of board
    // time in 60 s prints 60.0.
    std::printf("wall time           %.1f s (%.1f board seconds per second)\n", r.wall_seconds,
                static_cast<double>(r.cycles) / clock_hz / std::max(r.wall_seconds, 1e-9));
    // The checker keeps the text of only its first errors, so the counts above can be higher than
    // the number of lines here.
    for (const soak::Error& e : r.errors) {
        std::printf("error at cycle %llu: %s: %s\n", u(e.cycle), soak::to_string(e.kind), e.what.c_str());
    }
    std::printf("result              %s\n", r.passed() ? "PASS" : "FAIL");
}

namespace {

// Gives "3, 5, 8" for three seeds and an empty string for none.
std::string seed_list(const std::vector<uint64_t>& seeds) {
    std::string out;
    for (size_t i = 0; i < seeds.size(); ++i) out += (i == 0 ? "" : ", ") + std::to_string(seeds[i]);
    return out;
}

}  // namespace

void print_summary(const std::vector<SeedRecord>& seeds, const RunParams& p, double wall_seconds,
                   const std::vector<uint64_t>& missing) {
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::vector<uint64_t> failed;
    uint64_t cycles = 0;
    for (const SeedRecord& s : seeds) {
        cycles += s.cycles;
        // The failed seeds are kept by number so that the summary can name them for a rerun.
        if (!s.passed) failed.push_back(s.seed);
    }
    const size_t n = seeds.size();
    const double board = static_cast<double>(cycles) / p.clock_hz;
    const double rate = board / std::max(wall_seconds, 1e-9);
    // The range covers the whole set, not just this shard: seed 10 with 4 jobs gives 10 to 13. It
    // needs at least one job.
    const uint64_t last = p.seed + p.jobs - 1;
    std::string which = std::to_string(p.seed) + " to " + std::to_string(last);
    // One shard holds only part of the range, so its seeds are listed from the records: with seeds
    // 10 and 12 present the text reads "10, 12 of 10 to 13", followed by the shard's index and
    // count.
    if (p.shard.count > 1) {
        std::vector<uint64_t> mine;
        mine.reserve(seeds.size());
        for (const SeedRecord& s : seeds) mine.push_back(s.seed);
        which = seed_list(mine) + " of " + which + " (shard " + std::to_string(p.shard.index) + " of " +
                std::to_string(p.shard.count) + ")";
    }
    std::printf("\n");
    // Passed and failed cover only seeds that have a record; missing ones are counted apart and
    // named after them.
    std::printf(
        "seeds               %s side by side: %llu passed, %llu failed%s%s\n", which.c_str(),
        u(n - failed.size()), u(failed.size()),
        failed.empty() ? "" : (" (" + seed_list(failed) + ")").c_str(),
        missing.empty()
            ? ""
            : (", " + std::to_string(missing.size()) + " missing (" + seed_list(missing) + ")").c_str());
    std::printf("board time          %s in all\n", hms(board).c_str());
    std::printf("time model          %s\n", model_name(p.timing).c_str());
    // Four seeds of 3600 board seconds each in 120 s of wall time give 120.0 in all and 30.0 per
    // seed. The max keeps an empty list from dividing by zero.
    std::printf("wall time           %.1f s (%.1f board seconds per second in all, %.1f per seed)\n",
                wall_seconds, rate, rate / static_cast<double>(std::max<size_t>(n, 1)));
    // A failure outweighs missing seeds, since no later record can turn it into a pass. With no
    // failure, missing seeds still keep the result from being PASS.
    std::printf("result              %s\n", !failed.empty()    ? "FAIL"
                                            : !missing.empty() ? "INCOMPLETE"
                                                               : "PASS");
}

// Prints one seed's record on a single line; a core fault and the first errors follow, indented,
// only if there are any.
void print_seed_line(const SeedRecord& s, double clock_hz) {
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf(
        "seed %llu %s: %s board time%s, %llu presses (%llu counted), %llu frames checked, %llu errors, "
        "%llu faults, stack peak %u of %u bytes, %.1f s wall\n",
        u(s.seed), s.passed ? "passed" : "FAILED", hms(static_cast<double>(s.cycles) / clock_hz).c_str(),
        s.interrupted ? " (interrupted)" : "", u(s.presses), u(s.presses_counted), u(s.frames_checked),
        u(s.errors), u(s.faults), s.stack_peak, kStackBytes, s.wall_seconds);
    if (!s.core_fault.empty()) std::printf("  core: %s\n", s.core_fault.c_str());
    for (const ErrorRecord& e : s.first_errors) {
        // The kind is already text in the record, so it is printed as stored, without to_string().
        std::printf("  error at cycle %llu: %s: %s\n", u(e.cycle), e.kind.c_str(), e.what.c_str());
    }
}

}  // namespace sim::soak
