// The benchmark's targets and the table that holds the figures against them.
#include "sim/bench/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace sim::bench {

namespace {

// Divisors that turn the mean cost of one call into a cost per bit step; a chained call shifts 4 x
// 769 = 3076 bits, so it has its own divisor.
constexpr double kBitsPerFrame = 769.0;
constexpr double kBitsPerChain = 4.0 * 769.0;
// Fewest instructions for the mandated bit step: three 16-bit read-modify-
// writes (load, change, store: 3 each) and one no-operation.
constexpr double kBitStepLowerBound = 3.0 * 3.0 + 1.0;

// Targets.
constexpr double kGrayscaleBitTarget = 12.0;  // fxstrip, per bit step
constexpr double kControlBitTarget = 13.0;
constexpr double kChainBitTarget = 32.0;          // quadchain, per chained bit step
constexpr double kRealTimeTarget = 100.0;         // at the clock, with idle skipping
constexpr double kRawRealTimeTarget = 40.0;       // without idle skipping
constexpr double kCoverageRealTimeTarget = 20.0;  // with --coverage, idle skipping on
constexpr double kExactCostTarget = 15.0;         // % of the 13-effect run that exact stamping may add
constexpr double kModelCostTarget = 10.0;  // % of the 13-effect run's wall time the core's time model may add
constexpr double kModelRealTimeTarget = 300.0;  // under --timing core, at the clock, with idle skipping
// Used with a strict comparison below: a peak of 511 bytes meets the target, 512 misses it.
constexpr uint32_t kStackReserve = 512;
// Flash and RAM budgets: at most 1 KB above what each image took with the
// bit step written as a loop over the frame bit index.
constexpr uint32_t kGrowth = 1024;
constexpr Footprint kFxstripBefore{4916, 1276};
constexpr Footprint kQuadchainBefore{3340, 992};
constexpr double kBoardClocks[] = {3e6, 48e6};

// Values that would round to zero are set to plain zero first. With one decimal the threshold is
// 0.05, so -0.04 prints as "0.0", while -0.06 still prints as "-0.1". The buffer holds 47
// characters, and snprintf cuts off anything longer.
std::string num(double v, int decimals = 1) {
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0.0;  // "0.0", never "-0.0"
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// One printed line. Every cell is already formatted text, and an empty string leaves its column
// blank.
struct Row {
    std::string image, figure, value, target, verdict, ratio;
};

// Collects the rows and, beside them, one overall result. Rows are only stored until print(), so
// the result can also be lowered by checks that have no row of their own.
class Table {
public:
    // An absent met means the figure is only for information: the verdict stays blank and the
    // overall result is untouched. A value of false marks the row MISSED and also fails the whole
    // report.
    void add(std::string image, std::string figure, std::string value, std::string target = "",
             std::optional<bool> met = std::nullopt, std::string ratio = "") {
        std::string verdict;
        if (met) {
            verdict = *met ? "met" : "MISSED";
            // Once false, the result stays false; a later row that meets its target cannot restore
            // it.
            all_met_ = all_met_ && *met;
        }
        rows_.push_back({std::move(image), std::move(figure), std::move(value), std::move(target),
                         std::move(verdict), std::move(ratio)});
    }
    // For a failure that no row shows, such as a run that did not complete. The printed table
    // gives no sign of it.
    void fail() { all_met_ = false; }
    bool all_met() const { return all_met_; }
    // The widths are minimums: a figure longer than 74 characters is not cut but pushes the later
    // columns of its row to the right. The header uses the same widths and has to change with the
    // rows.
    void print() const {
        std::printf("%-10s %-74s %14s %10s %-6s %s\n", "image", "figure", "value", "target", "", "ratio");
        for (const Row& r : rows_) {
            std::printf("%-10s %-74s %14s %10s %-6s %s\n", r.image.c_str(), r.figure.c_str(), r.value.c_str(),
                        r.target.c_str(), r.verdict.c_str(), r.ratio.c_str());
        }
    }

private:
    std::vector<Row> rows_;
    // Starts as true, so a table in which no row has a target counts as met.
    bool all_met_ = true;
};

std::string times(double v) { return num(v, 2) + "x"; }

// Each budget is the earlier size plus 1024 bytes, inclusive: an earlier size of 3340 allows up to
// 4364 bytes.
void size_rows(Table& t, const char* image, const Footprint& now, const Footprint& before) {
    t.add(image, "flash: code, constants and initial data", std::to_string(now.flash) + " B",
          "<= " + std::to_string(before.flash + kGrowth), now.flash <= before.flash + kGrowth);
    t.add(image, "RAM: initialised and zero-filled globals", std::to_string(now.ram) + " B",
          "<= " + std::to_string(before.ram + kGrowth), now.ram <= before.ram + kGrowth);
}

// The link's timing under both models: median (min-max) in cycles, and the
// median in ns at each board clock.
void link_rows(const char* image, const LinkSpreads& one, const LinkSpreads& core) {
    // Indexed by the same k as the spreads, so the names must stay in the order of the model's
    // timings. Too many names would not compile, but too few would leave null pointers that are
    // then used as strings.
    static constexpr const char* kNames[model::kTimings] = {"sclk high", "sclk low",    "data set-up",
                                                            "data hold", "latch pulse", "last sclk to latch"};
    // Turns cycles into nanoseconds as cycles x 1e9 / Hz. A median of 10 with limits 8 and 12
    // gives "10 (8-12) 3333.3 208.3", the last two for 3 and 48 MHz.
    auto cell = [](const model::TimingSpread& s) {
        std::string c =
            std::to_string(s.median) + " (" + std::to_string(s.min) + "-" + std::to_string(s.max) + ")";
        for (const double hz : kBoardClocks) c += " " + num(static_cast<double>(s.median) * 1e9 / hz, 1);
        return c;
    };
    for (size_t k = 0; k < model::kTimings; ++k) {
        std::printf("  %-10s %-19s %-34s %s\n", image, kNames[k], cell(one[k]).c_str(),
                    cell(core[k]).c_str());
    }
}

// The heading names the clocks in the order of kBoardClocks, so the two must change together. In
// each pair, element 0 is the timing under one and element 1 under core; an image without
// measurements is left out.
void print_link_timing(const Figures& f) {
    std::printf(
        "\nlink timing: median cycles (min-max), then the median in ns at 3 and at 48 MHz\n"
        "(fxstrip: reset and effect 1's 480 frames; quadchain: its three frames)\n");
    std::printf("  %-10s %-19s %-34s %s\n", "image", "measure", "--timing one", "--timing core");
    if (f.fx_link) link_rows("fxstrip", (*f.fx_link)[0], (*f.fx_link)[1]);
    if (f.chain_link) link_rows("quadchain", (*f.chain_link)[0], (*f.chain_link)[1]);
}

}  // namespace

// Builds all rows first, then prints the table, the link timing and the reasons for runs that
// failed. The result is true only if no row missed its target and no check called fail(). Optional
// runs that are absent add no rows and cannot fail the report.
bool print_report(const Figures& f) {
    Table t;
    const EffectsRun& run = f.run;
    // A mean of 9228 instructions per frame, for example, is 9228 / 769 = 12.00 per bit step,
    // which just meets the grayscale target.
    const double gs_bit = run.gs.mean() / kBitsPerFrame;
    const double ctl_bit = run.ctl.mean() / kBitsPerFrame;
    const double q_bit = f.chain.gs.mean() / kBitsPerChain;
    const double q_ctl_bit = f.chain.ctl.mean() / kBitsPerChain;
    // The bound is 3 x 3 + 1 = 10, so 12 instructions per bit step show as "1.20x bound".
    auto to_bound = [](double v) { return times(v / kBitStepLowerBound) + " bound"; };

    t.add("fxstrip",
          "instructions per grayscale frame (SendGSData, " + std::to_string(run.gs.calls) + " calls)",
          num(run.gs.mean()));
    t.add("fxstrip",
          "instructions per control frame (SendControlData, " + std::to_string(run.ctl.calls) + " calls)",
          num(run.ctl.mean()));
    t.add("fxstrip", "instructions per bit step, grayscale frame", num(gs_bit, 2),
          "<= " + num(kGrayscaleBitTarget, 0), gs_bit <= kGrayscaleBitTarget, to_bound(gs_bit));
    t.add("fxstrip", "instructions per bit step, control frame", num(ctl_bit, 2),
          "<= " + num(kControlBitTarget, 0), ctl_bit <= kControlBitTarget, to_bound(ctl_bit));
    t.add("quadchain",
          "instructions per chained grayscale frame (" + std::to_string(f.chain.gs.calls) + " call)",
          num(f.chain.gs.mean()));
    t.add("quadchain",
          "instructions per chained control frame (" + std::to_string(f.chain.ctl.calls) + " calls)",
          num(f.chain.ctl.mean()));
    t.add("quadchain", "instructions per bit step, chained grayscale frame", num(q_bit, 2),
          "<= " + num(kChainBitTarget, 0), q_bit <= kChainBitTarget, to_bound(q_bit));
    // No target here, so the verdict is passed as nullopt to reach the ratio argument that follows
    // it.
    t.add("quadchain", "instructions per bit step, chained control frame", num(q_ctl_bit, 2), "",
          std::nullopt, to_bound(q_ctl_bit));
    t.add("both", "lower bound of the bit step (3 RMW x 3 + nop)", num(kBitStepLowerBound, 0));
    // The same bit steps in cycles of the core's instruction timings.
    auto beside = [](double instructions) { return "vs " + num(instructions, 2) + " instructions"; };
    // These rows put cycles in the value column and the instruction count of the same bit step in
    // the ratio column; they carry no verdict.
    if (f.core_run) {
        t.add("fxstrip", "cycles per bit step under --timing core, grayscale frame",
              num(f.core_run->gs.mean() / kBitsPerFrame, 2), "", std::nullopt, beside(gs_bit));
        t.add("fxstrip", "cycles per bit step under --timing core, control frame",
              num(f.core_run->ctl.mean() / kBitsPerFrame, 2), "", std::nullopt, beside(ctl_bit));
    }
    if (f.core_chain) {
        t.add("quadchain", "cycles per bit step under --timing core, chained grayscale frame",
              num(f.core_chain->gs.mean() / kBitsPerChain, 2), "", std::nullopt, beside(q_bit));
        t.add("quadchain", "cycles per bit step under --timing core, chained control frame",
              num(f.core_chain->ctl.mean() / kBitsPerChain, 2), "", std::nullopt, beside(q_ctl_bit));
    }

    // Frame rates under both models side by side: one instruction per cycle,
    // and the core's instruction timings.
    for (const double hz : kBoardClocks) {
        const std::string at = " at " + num(hz / 1e6, 0) + " MHz";
        // The mean is the divisor below, so a frame kind with a mean of zero gets no row. The
        // other three rates are guarded in the same way.
        if (run.gs.mean() > 0) {
            // Clock over cost per frame, with nothing between the frames: 3 MHz and 9228 cycles
            // give 325.1 frames per second.
            t.add("fxstrip", "grayscale frames per second on the board" + at + ", back to back (one)",
                  num(hz / run.gs.mean()));
        }
        if (f.core_run && f.core_run->gs.mean() > 0) {
            t.add("fxstrip", "grayscale frames per second on the board" + at + ", back to back (core)",
                  num(hz / f.core_run->gs.mean()), "", std::nullopt,
                  times(run.gs.mean() / f.core_run->gs.mean()) + " one's");
        }
        if (f.chain.gs.mean() > 0) {
            t.add("quadchain",
                  "chained grayscale frames per second on the board" + at + ", back to back (one)",
                  num(hz / f.chain.gs.mean()));
        }
        if (f.core_chain && f.core_chain->gs.mean() > 0) {
            t.add("quadchain",
                  "chained grayscale frames per second on the board" + at + ", back to back (core)",
                  num(hz / f.core_chain->gs.mean()), "", std::nullopt,
                  times(f.chain.gs.mean() / f.core_chain->gs.mean()) + " one's");
        }
    }
    size_rows(t, "fxstrip", f.fxstrip_size, kFxstripBefore);
    size_rows(t, "quadchain", f.quadchain_size, kQuadchainBefore);

    const YardstickRun& y = f.yardstick;
    // Cycles per wall second of the bare engine, the reference for every speed ratio below. It
    // divides by the measured time, so the yardstick must have run before the report is made.
    const double floor_rate = static_cast<double>(y.cycles) / y.seconds;
    auto to_floor = [&](double rate) { return times(rate / floor_rate) + " floor"; };
    // Divided by the clock this becomes the real-time factor: 300 million cycles per wall second
    // at 3 MHz is 100 times real time.
    const double rate = static_cast<double>(run.cycles) / run.seconds;
    const std::string mhz = num(f.clock_hz / 1e6, 1) + " MHz";
    t.add("emulator", "reset + one cycle of each of the 13 effects: cycles", std::to_string(run.cycles));
    t.add("emulator", "  emulated time at " + mhz,
          num(static_cast<double>(run.cycles) / f.clock_hz, 2) + " s");
    t.add("emulator", "  wall time", num(run.seconds, 3) + " s");
    t.add("emulator", "  emulated cycles per wall second", num(rate / 1e6, 1) + " M", "", std::nullopt,
          to_floor(rate));
    // The verdict uses the unrounded factor, so 99.96 prints as "100.0x" and is still MISSED.
    t.add("emulator", "  real-time factor at " + mhz, num(rate / f.clock_hz, 1) + "x",
          ">= " + num(kRealTimeTarget, 0) + "x", rate / f.clock_hz >= kRealTimeTarget, to_floor(rate));
    t.add("emulator", "  of which skipped idle waits (exact)",
          num(100.0 * static_cast<double>(run.skipped) / static_cast<double>(run.cycles), 1) + " %");
    // A variant of the run: its wall time, and its real-time factor against
    // a target (0: none) and the yardstick.
    auto speed_rows = [&](const std::string& what, const std::string& short_what, const EffectsRun& r,
                          double target) {
        // Uses the variant's own cycles and seconds, so its factor stays right even if its cycle
        // count differs from the main run's.
        const double r_rate = static_cast<double>(r.cycles) / r.seconds;
        const double factor = r_rate / f.clock_hz;
        t.add("emulator", "  " + what + ": wall time", num(r.seconds, 3) + " s");
        // A target of zero selects the row without a verdict; the variant is then shown but cannot
        // fail on speed.
        if (target > 0) {
            t.add("emulator", "  " + short_what + ": real-time factor", num(factor, 1) + "x",
                  ">= " + num(target, 0) + "x", factor >= target, to_floor(r_rate));
        } else {
            t.add("emulator", "  " + short_what + ": real-time factor", num(factor, 1) + "x", "",
                  std::nullopt, to_floor(r_rate));
        }
    };
    if (f.slow) {
        speed_rows("without idle skipping", "without idle skipping", *f.slow, kRawRealTimeTarget);
        // Skipping idle waits may change the wall time but not the emulated cycles. The row
        // appears only when the counts differ, and its false verdict fails the report.
        if (f.slow->cycles != run.cycles) {
            t.add("emulator", "  cycles differ without idle skipping", std::to_string(f.slow->cycles), "",
                  false);
        }
    }
    if (f.engine) {
        // The same run with the engine running every block, the bit steps' too.
        speed_rows("every block run by the engine (no fast blocks)", "every block run by the engine",
                   *f.engine, 0);
        // Fast blocks must give the same result as the engine: the run has to complete with equal
        // cycles and an equal final grayscale buffer. The row is added only on a difference.
        if (!f.engine->ok || f.engine->cycles != run.cycles || f.engine->gsdata != run.gsdata) {
            t.add("emulator", "  the engine's run differs from the run", "DIFFERENT", "same", false);
        }
    }
    // The cost needs both runs, since it compares their wall times: 11 s against 10 s is 10.0 %.
    // It is negative when the exact run happens to be faster, and that meets the target.
    if (f.engine && f.block_end) {
        // Exactness: the engine's run with every access stamped at its block's
        // end (fast blocks need exact stamps, so both leave every block to the engine).
        const double cost = 100.0 * (f.engine->seconds - f.block_end->seconds) / f.block_end->seconds;
        t.add("emulator", "  the same with each access at its block's end (inexact): wall time",
              num(f.block_end->seconds, 3) + " s");
        t.add("emulator", "  cost of exact stamping, of that run's wall time", num(cost, 1) + " %",
              "<= " + num(kExactCostTarget, 0) + " %", cost <= kExactCostTarget);
        if (!f.block_end->ok) t.fail();
    }
    if (f.core_run) {
        // The core's time model: the same run (the same presses, by effect)
        // under --timing core, against --timing one, best of two each.
        const EffectsRun& c = *f.core_run;
        // The shorter of two wall times lessens the effect of other load on the machine. If a
        // repeat is absent, the first run's time stands alone.
        double one_s = run.seconds, core_s = c.seconds;
        if (f.one_again) one_s = std::min(one_s, f.one_again->seconds);
        if (f.core_again) core_s = std::min(core_s, f.core_again->seconds);
        // The cycles come from the first core run, while the seconds may come from the second;
        // this relies on both runs taking the same number of cycles.
        const double c_rate = static_cast<double>(c.cycles) / core_s;
        // Relative to the one model: 2.1 s against 2.0 s is a cost of 5.0 %.
        const double cost = 100.0 * (core_s - one_s) / one_s;
        t.add("emulator", "  under --timing core: cycles of the same run", std::to_string(c.cycles));
        t.add("emulator", "  under --timing core: wall time (best of two)", num(core_s, 3) + " s");
        t.add("emulator", "  under --timing one: wall time (best of two)", num(one_s, 3) + " s");
        t.add("emulator", "  cost of the core's time model, of --timing one's wall time", num(cost, 1) + " %",
              "<= " + num(kModelCostTarget, 0) + " %", cost <= kModelCostTarget);
        t.add("emulator", "  under --timing core: real-time factor at " + mhz,
              num(c_rate / f.clock_hz, 1) + "x", ">= " + num(kModelRealTimeTarget, 0) + "x",
              c_rate / f.clock_hz >= kModelRealTimeTarget, to_floor(c_rate));
        if (!c.ok) t.fail();
    }
    if (f.covered) {
        speed_rows("with coverage (--coverage)", "with coverage (--coverage)", *f.covered,
                   kCoverageRealTimeTarget);
        if (!f.covered->ok) t.fail();
    }
    t.add("yardstick", "bare Unicorn over the same run (counted blocks, no model): wall time",
          num(y.seconds, 3) + " s");
    t.add("yardstick", "  emulated cycles per wall second", num(floor_rate / 1e6, 1) + " M");
    t.add("yardstick", "  real-time factor at " + mhz, num(floor_rate / f.clock_hz, 1) + "x");
    // The speed ratios mean something only if the yardstick did the same work, so its last frame,
    // its key_flag and its number of interrupts must match the main run, and it must have reported
    // no problem.
    const bool same = y.problem.empty() && y.gsdata == run.gsdata && y.key_flag == run.key_flag &&
                      y.interrupts == run.presses.size();
    t.add("yardstick",
          "  the same run: " + std::to_string(y.interrupts) + " presses, the last frame and key_flag",
          same ? "same" : "DIFFERENT", "same", same);

    t.add("fxstrip", "stack peak (bytes of the 512-byte reserve)", std::to_string(run.stack),
          "< " + std::to_string(kStackReserve), run.stack < kStackReserve);
    t.add("quadchain", "stack peak (bytes of the 512-byte reserve)", std::to_string(f.chain.stack),
          "< " + std::to_string(kStackReserve), f.chain.stack < kStackReserve);
    // Covers the runs whose failure has no row of its own. A yardstick problem is not needed here
    // because it already makes the "same run" row fail.
    if (!run.ok || (f.slow && !f.slow->ok) || !f.chain.fault.empty()) t.fail();

    t.print();
    if (f.fx_link || f.chain_link) print_link_timing(f);
    std::printf(
        "ratio: the emulator's speeds to the yardstick's (the engine's floor on this machine, "
        "measured in this run); the bit steps to their lower bound\n");
    // A table without any MISSED can still return false through fail(), so these lines name the
    // cause for the main run, the run without idle skipping and the quadchain run; a yardstick
    // problem is explained here too.
    if (!run.ok) std::printf("fxstrip run did not complete: %s\n", run.problem.c_str());
    if (f.slow && !f.slow->ok)
        std::printf("fxstrip run without idle skipping did not complete: %s\n", f.slow->problem.c_str());
    if (!y.problem.empty()) std::printf("yardstick: %s\n", y.problem.c_str());
    if (!f.chain.fault.empty()) std::printf("quadchain faulted: %s\n", f.chain.fault.c_str());
    return t.all_met();
}

}  // namespace sim::bench
