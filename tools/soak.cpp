// ledsim-soak: runs fxstrip on the emulated board for hours of board time
// under a seeded random press schedule and checks every latched frame against
// the effects' rules. Prints the figures; exit status 0 when every check held,
// 1 on any mismatch or fault, 2 on bad input. --shard runs a share of the
// seeds and --report-json writes their results; --merge combines the shards'
// reports into one verdict (3: a shard is missing).
#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "sim/core/cancel.h"
#include "sim/core/decimal.h"
#include "sim/core/elf.h"
#include "sim/outputs/progress.h"
#include "sim/soak/parallel.h"
#include "sim/soak/report.h"
#include "sim/soak/run.h"
#include "sim/soak/shard.h"
#include "tools/power_up_option.h"
#include "tools/timing_options.h"
#include "tools/usage.h"

namespace {

using tools::fail;

// The handler takes no argument but the signal number, so the token has to live at file scope.
// run_soak puts its address in the parameters that every seed's run is started with.
sim::core::Cancel g_cancel;  // every run stops on it
// Nothing is printed or ended here. The request leaves run_soak to carry on once run_soaks
// returns, so the reports are still printed.
extern "C" void on_sigint(int /*sig*/) { g_cancel.request(); }

// "10h", "10min", "90s", "250ms" or a plain number of seconds.
double parse_duration(const std::string& text) {
    struct Unit {
        const char* suffix;
        double seconds;
    };
    // "ms" has to stand before "s", as the first match wins and "250ms" ends in both. Were "s"
    // tried first, the number left would be "250m", not 250.
    static constexpr Unit kUnits[] = {{"min", 60.0}, {"ms", 1e-3}, {"h", 3600.0}, {"s", 1.0}};
    std::string number = text;
    double scale = 1.0;
    for (const Unit& u : kUnits) {
        const std::string suffix = u.suffix;
        // The strict comparison keeps at least one character before the suffix. A bare "min" is
        // therefore not cut to an empty string but goes whole to the check below.
        if (text.size() > suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            number = text.substr(0, text.size() - suffix.size());
            scale = u.seconds;
            break;
        }
    }
    // Checked before std::stod, which would take more than a plain number: it reads "inf", "nan"
    // and hex, and it stops quietly at trailing text, turning "5x" into 5.
    if (!sim::core::is_decimal(number)) {
        fail("bad duration '" + text + "': expected a number with h, min, s or ms");
    }
    const double v = std::stod(number) * scale;
    // The limit applies to the scaled seconds, not to the number typed: "277h" is 997,200 s and
    // passes, "278h" is 1,000,800 s and fails. Written as !(v > 0), the test would refuse a NaN as
    // well as zero. With --clock at most 1e9, the cycle count stays within 1e15, well inside 64
    // bits.
    if (!(v > 0) || v > 1e6) fail("bad duration '" + text + "': out of range");
    return v;
}

// The soak's command line.
struct SoakOptions {
    std::string image_path, duration = "10h";
    uint64_t seed = 1, presses = 10'000;
    unsigned jobs = 1;
    double clock_hz = 3e6;
    sim::core::TimingOptions timing;  // the core's timings unless told otherwise
    uint64_t power_up = 0;            // the ports' output registers at power-up (all low)
    std::string shard = "1/1";
    std::string report_json;         // empty: none
    std::vector<std::string> merge;  // the reports to merge instead of a run
};

// The options are bound to the fields of o by reference, so o must outlive the parse, and a field
// whose option is not given keeps its default from SoakOptions. A value outside a CLI::Range
// raises a parse error, which soak_main turns into exit status 2.
void setup_soak(CLI::App& app, SoakOptions& o) {
    app.add_option("IMAGE", o.image_path, "fxstrip image (32-bit ARM ELF); not with --merge");
    app.add_option("-t,--time", o.duration, "Emulated board time: 10h, 10min, 90s, 250ms (default 10h)");
    app.add_option("-p,--presses", o.presses, "Button presses in the schedule (default 10000)");
    app.add_option("-s,--seed", o.seed, "Seed of the press schedule (default 1)");
    app.add_option("-j,--jobs", o.jobs,
                   "Runs N seeds side by side, one thread each: the seed given and the N - 1\n"
                   "after it (default 1; with --shard, the whole set the shards share)")
        ->check(CLI::Range(1u, 1024u));
    app.add_option("--clock", o.clock_hz, "Assumed processor clock in Hz, as ledsim's --clock (default 3e6)")
        ->check(CLI::Range(1e3, 1e9));
    tools::add_timing_options(app, o.timing);
    tools::add_power_up_option(app, o.power_up);
    // Kept as text here and split by run_soak. By the rule in the help, --seed 1 --jobs 4 --shard
    // 2/2 takes i = 1 and 3, that is seeds 2 and 4.
    app.add_option("--shard", o.shard,
                   "Runs shard K of N of the seeds --seed and --jobs give: seed S + i when\n"
                   "i % N == K - 1, side by side (default 1/1, all of them)")
        ->type_name("K/N");
    app.add_option("--report-json", o.report_json,
                   "Writes every seed's result and the run's parameters to FILE as JSON,\n"
                   "for --merge (with --merge: the merged report)")
        ->type_name("FILE");
    // Takes one or more files after a single --merge. The vector stays empty without the option,
    // and that is how soak_main tells a run from a merge.
    app.add_option("--merge", o.merge,
                   "Merges the JSON reports of a soak's shards into one verdict instead of a\n"
                   "run: exit 0 every seed passed, 1 one failed, 2 reports that do not fit\n"
                   "together, 3 a shard missing")
        ->type_name("FILE")
        ->expected(1, -1);
}

// The progress line: the share of the board time done and the counts so far.
std::function<void(const sim::soak::ParallelProgress&)> progress_line(const SoakOptions& o, unsigned n,
                                                                      double seconds,
                                                                      sim::outputs::ProgressLine& line) {
    // o and line are held by reference and must outlive the run that calls this; n and seconds are
    // copies. n is never zero, as run_soak refuses an empty shard first.
    return [&o, n, seconds, &line](const sim::soak::ParallelProgress& p) {
        if (!line.on()) return;
        // cycles_done is the sum over all n seeds, so this is the mean board time per seed. With 4
        // seeds, 6e9 cycles done and a 3 MHz clock it gives 1.5e9 / 3e6 = 500 s.
        const double each = static_cast<double>(p.cycles_done) / n / o.clock_hz;
        const std::string running = n == 1 ? ""
                                           : " each, " + std::to_string(n - p.runs_finished) + " of " +
                                                 std::to_string(n) + " seeds running";
        line.show(static_cast<double>(p.cycles_done) / static_cast<double>(p.cycles_total),
                  sim::soak::hms(each) + " of " + sim::soak::hms(seconds) + " board time" + running + ", " +
                      std::to_string(p.presses_counted) + " presses counted, " +
                      std::to_string(p.frames_checked) + " frames checked, " + std::to_string(p.errors) +
                      " errors");
    };
}

// A line per seed as it ends, with the count so far, whether or not the
// progress line is shown (which it clears first; the next report redraws it).
sim::soak::RunFinished seed_line(const SoakOptions& o, const std::vector<uint64_t>& seeds,
                                 sim::outputs::ProgressLine& line) {
    // i is the position in seeds, not the seed itself, so seeds must be the same list that is
    // handed to run_soaks and must live as long as the run.
    return [&o, &seeds, &line](unsigned i, const sim::soak::SoakResult& r, unsigned done) {
        line.done();
        // Goes to stderr, which leaves stdout to the reports. The casts match the 64-bit counts to
        // %llu, whatever type uint64_t is on the platform.
        std::fprintf(
            stderr,
            "seed %llu %s (%u of %u done): %s board time, %llu presses counted, %llu frames checked, "
            "%llu errors, %.1f s wall\n",
            static_cast<unsigned long long>(seeds[i]), r.passed() ? "passed" : "FAILED", done,
            static_cast<unsigned>(seeds.size()),
            sim::soak::hms(static_cast<double>(r.cycles) / o.clock_hz).c_str(),
            static_cast<unsigned long long>(r.totals.interrupts),
            static_cast<unsigned long long>(r.totals.frames_checked),
            static_cast<unsigned long long>(r.totals.error_count()), r.wall_seconds);
        std::fflush(stderr);
    };
}

// The run's parameters as a report names them (and a merge compares them).
sim::soak::RunParams run_params(const SoakOptions& o, const sim::soak::Shard& shard, uint64_t cycles) {
    sim::soak::RunParams p;
    p.image_path = o.image_path;
    p.duration = o.duration;
    p.cycles = cycles;
    p.presses = o.presses;
    p.timing = o.timing;
    // The wait states count only under the core model, so they are cleared for the other. Shards
    // run with --timing one then carry equal timing parameters even if one of them was also given
    // --flash-wait 3.
    if (p.timing.model == sim::core::Timing::One) p.timing = {sim::core::Timing::One, 0, 0, {}};
    p.power_up = o.power_up;
    p.clock_hz = o.clock_hz;
    p.seed = o.seed;
    p.jobs = o.jobs;
    p.shard = shard;
    // It is given nothing but p, so the image path has to be filled in before this call.
    sim::soak::identify_image(p);
    return p;
}

// Runs the shard's seeds, prints a report for each (and the summary over
// them), and writes the JSON report when asked.
int run_soak(const SoakOptions& o) {
    // The parser cannot demand IMAGE itself, because a merge has none.
    if (o.image_path.empty()) fail("IMAGE is required (or --merge and the reports)");
    sim::soak::Shard shard;
    try {
        shard = sim::soak::parse_shard(o.shard);
    } catch (const std::invalid_argument& e) {
        fail(std::string("bad --shard ") + e.what());
    }
    const std::vector<uint64_t> seeds = sim::soak::shard_seeds(o.seed, o.jobs, shard);
    // Happens when the shard's number is above --jobs: with --jobs 2 --shard 3/4, i is 0 or 1 and
    // neither gives i % 4 == 2.
    if (seeds.empty()) {
        fail("--shard " + o.shard + ": " + std::to_string(o.jobs) + " seeds (--jobs) leave shard " +
             std::to_string(shard.index) + " empty");
    }
    const double seconds = parse_duration(o.duration);
    const auto cycles = static_cast<uint64_t>(std::llround(seconds * o.clock_hz));
    // The bound is in cycles, so it depends on --clock: "250ms" is 750,000 cycles at the default 3
    // MHz and refused, but exactly 1,000,000 at 4 MHz and accepted.
    if (cycles < 1'000'000) fail("bad duration '" + o.duration + "': under a million cycles");
    const sim::core::Image image = sim::core::Image::load_file(o.image_path);
    if (!image.has_symbol("PORT1_IRQHandler") || !image.has_symbol("breath_fresh_Red")) {
        fail(o.image_path + ": not the fxstrip image (no PORT1_IRQHandler or effect routines)");
    }
    sim::soak::ShardReport report;
    report.params = run_params(o, shard, cycles);
    // A report that cannot be written is bad input now, not after the run.
    if (!o.report_json.empty() && !sim::soak::can_write(o.report_json)) {
        fail("--report-json " + o.report_json + ": cannot write there");
    }

    // Installed only once the input checks are done; until here Ctrl-C has its usual effect and
    // simply ends the program.
    std::signal(SIGINT, on_sigint);
    sim::soak::SoakParams params;
    params.cycles = cycles;
    params.clock_hz = o.clock_hz;
    params.timing = o.timing;
    params.power_up = o.power_up;
    params.seed = o.seed;
    params.presses = o.presses;
    params.cancel = &g_cancel;
    const auto wall0 = std::chrono::steady_clock::now();
    std::vector<sim::soak::SoakResult> results;
    {
        // Both callbacks refer to this line, so it has to outlive run_soaks. The enclosing block
        // destroys it before the reports are printed.
        sim::outputs::ProgressLine line;
        try {
            results = sim::soak::run_soaks(
                image, params, seeds, progress_line(o, static_cast<unsigned>(seeds.size()), seconds, line),
                std::chrono::milliseconds(100), seed_line(o, seeds, line));
        } catch (const std::exception& e) {
            line.done();
            std::cerr << "ledsim-soak: error: " << e.what() << "\n";
            // Caught here to return 1, a failed run. Left to reach main, the same exception would
            // give 2, the status of bad input.
            return 1;
        }
    }
    report.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

    bool all_passed = true;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i > 0) std::printf("\n");
        sim::soak::print_report(results[i], o.image_path, seeds[i], o.clock_hz);
        report.seeds.push_back(sim::soak::record_of(seeds[i], results[i]));
        all_passed = all_passed && results[i].passed();
    }
    // Tests --jobs, not the seeds run here: with --jobs 2 --shard 1/2 a single seed runs, yet the
    // summary is printed.
    if (o.jobs > 1) sim::soak::print_summary(report.seeds, report.params, report.wall_seconds);
    std::fflush(stdout);
    // Written whether or not the seeds passed, so a failed shard can still be merged. A write that
    // fails returns 1 even after a clean pass.
    if (!o.report_json.empty()) {
        try {
            sim::soak::write_report(o.report_json, report);
        } catch (const std::exception& e) {
            std::cerr << "ledsim-soak: error: " << e.what() << "\n";
            return 1;
        }
    }
    return all_passed ? 0 : 1;
}

// Merges the shards' reports: a line per seed, the summary one run over all
// the seeds prints, and the merged report when asked.
int merge_soak(const SoakOptions& o, const std::vector<const CLI::Option*>& run_options) {
    if (!o.image_path.empty()) fail("--merge takes reports, not an image ('" + o.image_path + "')");
    // Counts appearances on the command line, so an option is refused even when its value equals
    // the default.
    for (const CLI::Option* opt : run_options) {
        if (opt->count() > 0) fail("--merge takes no run options (" + opt->get_name() + ")");
    }
    sim::soak::Merged m;
    try {
        m = sim::soak::merge_reports(o.merge);
    } catch (const std::exception& e) {
        fail(e.what());  // not a report, or reports that do not fit together
    }
    for (const sim::soak::SeedRecord& s : m.all.seeds) sim::soak::print_seed_line(s, m.all.params.clock_hz);
    sim::soak::print_summary(m.all.seeds, m.all.params, m.all.wall_seconds, m.missing_seeds);
    std::fflush(stdout);
    bool all_passed = true;
    for (const sim::soak::SeedRecord& s : m.all.seeds) all_passed = all_passed && s.passed;
    // A failed seed outranks a missing shard: 3 is returned only if every seed present passed,
    // since the absent ones could not turn a failure into a pass. Either way no merged report is
    // written.
    if (!m.missing.empty()) {
        std::string shards;
        for (unsigned k : m.missing) shards += (shards.empty() ? "" : ", ") + std::to_string(k);
        std::cerr << "ledsim-soak: shard" << (m.missing.size() == 1 ? " " : "s ") << shards << " of "
                  << m.shards << " missing (seed" << (m.missing_seeds.size() == 1 ? " " : "s ");
        for (size_t i = 0; i < m.missing_seeds.size(); ++i)
            std::cerr << (i ? ", " : "") << m.missing_seeds[i];
        std::cerr << ")" << (o.report_json.empty() ? "" : "; " + o.report_json + " not written") << "\n";
        return all_passed ? 3 : 1;
    }
    if (!o.report_json.empty()) {
        try {
            sim::soak::write_report(o.report_json, m.all);
        } catch (const std::exception& e) {
            std::cerr << "ledsim-soak: error: " << e.what() << "\n";
            return 1;
        }
    }
    return all_passed ? 0 : 1;
}

int soak_main(int argc, char** argv) {
    CLI::App app{
        "Soak run of fxstrip: runs the image on the emulated board for a stretch of board\n"
        "time under a seeded random press schedule (bursts of 2 to 50 presses 1 us to 1 ms\n"
        "apart, presses during the set-up and while the button handler runs) and checks\n"
        "every latched frame against an independent model of the effects: the effect that\n"
        "runs follows from the presses counted, every frame and pause is exact, every run\n"
        "completes, the link protocol is clean, no fault, the stack within its 512 bytes.\n"
        "Cycles are counted under the core's instruction timings unless --timing one.\n"
        "--shard K/N runs a share of the seeds, --report-json writes their results and\n"
        "--merge combines the shards' reports into the verdict of one run over them all.\n"
        "Exit status: 0 every check held, 1 a mismatch or fault, 2 bad input, 3 a merge\n"
        "missing a shard.",
        "ledsim-soak"};
    app.set_version_flag("-V,--version", tools::version_line("ledsim-soak"));
    SoakOptions opts;
    setup_soak(app, opts);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        // CLI11 derives its help exceptions from ParseError, so both must be caught ahead of it,
        // or asking for help would end as bad input.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The version request also arrives as a ParseError and is sorted out here. Anything else
        // is rethrown as a UsageError, which the sibling handlers do not catch, and reaches main.
        if (tools::printed_version(e)) return 0;
        fail(e.what());
    }
    if (opts.merge.empty()) return run_soak(opts);
    std::vector<const CLI::Option*> run_options;
    // Lists what a merge allows and collects the rest, so an option added to setup_soak is refused
    // with --merge unless it is named here. IMAGE is left out because merge_soak rejects it with
    // its own message.
    for (const CLI::Option* opt : app.get_options()) {
        const std::string name = opt->get_name();
        if (name != "IMAGE" && name != "--merge" && name != "--report-json" && name != "--help" &&
            name != "--version")
            run_options.push_back(opt);
    }
    return merge_soak(opts, run_options);
}

}  // namespace

// The last stop for every std::exception, each of which gives status 2. Failures that should count
// as 1 are therefore caught earlier, in run_soak and merge_soak.
int main(int argc, char** argv) {
    try {
        return soak_main(argc, argv);
    } catch (const std::exception& e) {
        return tools::report_error("ledsim-soak", e);
    }
}
