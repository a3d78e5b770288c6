// Soak runs on threads of their own; the calling thread only watches them.
#include "sim/soak/parallel.h"

#include <atomic>
#include <exception>
#include <future>
#include <memory>

namespace sim::soak {

namespace {

// What one run has done so far, written by its thread, read by the caller's.
struct Counters {
    // Relaxed atomics are enough: the figures only feed the progress line, and a reader may see
    // them from slightly different moments.
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> presses{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> errors{0};
};

}  // namespace

std::vector<SoakResult> run_soaks(const sim::core::Image& fxstrip, const SoakParams& params, unsigned runs,
                                  const std::function<void(const ParallelProgress&)>& progress,
                                  std::chrono::milliseconds period, const RunFinished& finished) {
    std::vector<uint64_t> seeds(runs);
    // Seed 7 with three runs gives 7, 8 and 9.
    for (unsigned i = 0; i < runs; ++i) seeds[i] = params.seed + i;
    return run_soaks(fxstrip, params, seeds, progress, period, finished);
}

std::vector<SoakResult> run_soaks(const sim::core::Image& fxstrip, const SoakParams& params,
                                  const std::vector<uint64_t>& seeds,
                                  const std::function<void(const ParallelProgress&)>& progress,
                                  std::chrono::milliseconds period, const RunFinished& finished) {
    const auto runs = static_cast<unsigned>(seeds.size());
    if (runs == 0) return {};
    // Declared before the futures, so destroyed after them. A future from std::async waits for its
    // thread when destroyed, so the threads' references stay valid even if a callback throws. The
    // array never grows, as atomics can't be moved.
    const auto counters = std::make_unique<Counters[]>(runs);
    std::vector<std::future<SoakResult>> futures;
    futures.reserve(runs);
    for (unsigned i = 0; i < runs; ++i) {
        SoakParams p = params;
        p.seed = seeds[i];
        Counters& c = counters[i];
        // Takes the place of any progress callback in params and runs on the soak's thread.
        p.progress = [&c](uint64_t cycles, const Totals& t) {
            c.cycles.store(cycles, std::memory_order_relaxed);
            c.presses.store(t.interrupts, std::memory_order_relaxed);
            c.frames.store(t.frames_checked, std::memory_order_relaxed);
            c.errors.store(t.error_count(), std::memory_order_relaxed);
        };
        // launch::async is needed: a deferred task would never report ready and the loop below
        // would not end. p is copied because it dies with this iteration.
        futures.push_back(std::async(std::launch::async, [&fxstrip, p] { return run_soak(fxstrip, p); }));
    }

    // get() leaves a future without a state, and waiting on it again is undefined, so this flag is
    // tested before each wait_for().
    std::vector<bool> collected(runs, false);  // its future's result taken
    auto report = [&] {
        if (!progress) return;
        ParallelProgress all;
        all.cycles_total = params.cycles * runs;
        for (unsigned i = 0; i < runs; ++i) {
            all.cycles_done += counters[i].cycles.load(std::memory_order_relaxed);
            all.presses_counted += counters[i].presses.load(std::memory_order_relaxed);
            all.frames_checked += counters[i].frames.load(std::memory_order_relaxed);
            all.errors += counters[i].errors.load(std::memory_order_relaxed);
            if (collected[i] || futures[i].wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                ++all.runs_finished;
            }
        }
        progress(all);
    };
    // Collect each run as it ends, whichever ends first.
    std::vector<SoakResult> results(runs);
    std::exception_ptr first_error;
    unsigned done = 0;
    auto collect = [&] {
        for (unsigned i = 0; i < runs; ++i) {
            if (collected[i] || futures[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                continue;
            // Set before get(), which rethrows the run's exception, so a failed run still counts
            // as done and isn't taken twice.
            collected[i] = true;
            ++done;
            try {
                results[i] = futures[i].get();
                if (finished) finished(i, results[i], done);
            } catch (...) {
                // Also catches what finished() throws. The other runs are still collected before
                // it is rethrown.
                if (!first_error) first_error = std::current_exception();
            }
        }
    };
    for (;;) {
        collect();
        if (done == runs) break;
        unsigned next = 0;
        while (collected[next]) ++next;
        // Waits on the lowest run still open; another that ends meanwhile is collected within
        // about one period.
        if (futures[next].wait_for(period) != std::future_status::ready) report();
    }
    // Reports the final figures even when an exception follows.
    report();
    if (first_error) std::rethrow_exception(first_error);
    return results;
}

}  // namespace sim::soak
