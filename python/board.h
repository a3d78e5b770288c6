// The board behind ledsim.Board: a session of the image (the run object
// the command line uses too: sim/session), the frames it latched kept for
// Python (every one, or the newest), and the command line's outputs
// written from them. Nothing here knows Python; module.cpp binds it.
//
// The VCD trace and the coverage need what the frames do not hold: every
// line change is kept from reset on (line_log.h), and the coverage counts
// every block from reset on. A board made for a long run (keep_frames)
// keeps either only when asked, and the line changes then only of the
// frames it keeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/link.h"
#include "python/frame_store.h"
#include "python/line_log.h"
#include "sim/checks/link_report.h"
#include "sim/checks/presses.h"
#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/core/stream.h"
#include "sim/session/session.h"

namespace sim::debug {
class Coverage;
}
namespace sim::outputs {
struct Options;
}

namespace pyledsim {

// A memory access Python asked for that the board cannot make (a write
// outside RAM, a read where nothing is mapped): one line for the user.
struct AccessError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
// The core has faulted: it takes no more runs or presses.
struct FaultedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A symbol the image does not have.
struct UnknownSymbol : std::out_of_range {
    using std::out_of_range::out_of_range;
};
// A run's stop that was not reached (a frame count that never came, effects
// that never started): what ledsim's summary says, and its exit status 3.
struct StopNotReached : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A run was stopped by a signal (the caller raises it in Python).
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// Why a run stopped, as Python sees it.
enum class Stopped { UntilCycle, UntilMs, UntilFrames, Frames, EffectsOnce, Fault, Silence };
const char* to_string(Stopped s);

struct RunRequest {
    std::optional<uint64_t> until_frames, until_cycle, frames;
    std::optional<double> until_ms;
    bool effects_once = false;
};

// What a board keeps of its run beyond its state now.
struct Keep {
    std::optional<uint64_t> frames;  // the newest frames kept (nullopt: every one)
    std::optional<bool> lines;       // the line changes, for vcd() (nullopt: when every frame is kept)
    std::optional<bool> coverage;    // coverage counts, for coverage() (nullopt: the same)
};

// What the board cannot give because it was made not to keep it.
struct NotKept : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Board {
public:
    // The session is made from a spec of the image, the chain, the clock and
    // the time model ("core" or "one", as ledsim --timing). Throws
    // sim::core::LoadError for a bad image, std::invalid_argument for bad
    // drivers, clock, time model or keep.frames (sim::session::SpecError for
    // the checks every run gets, with the command line's messages),
    // sim::debug::CoverageError when coverage is asked for by name and the
    // image has no line table.
    Board(const std::string& image_path, std::optional<int> drivers, double clock_hz, bool link_timing,
          const std::string& timing = "core", const Keep& keep = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const std::string& image_path() const { return session_->spec().image_path; }
    int drivers() const { return session_->info().drivers; }
    double clock_hz() const { return session_->info().clock_hz; }
    sim::core::Emulator& emulator() { return session_->emu(); }
    const sim::core::Emulator& emulator() const { return session_->emu(); }
    const sim::session::Session& session() const { return *session_; }
    const std::shared_ptr<FrameStore>& frames() const { return store_; }
    uint64_t cycle() const { return emulator().cycles(); }
    double time_ms() const { return static_cast<double>(cycle()) * 1000.0 / clock_hz(); }

    // One thread at a time drives a board: a second one is refused
    // (std::runtime_error) while the first is in a call that holds this.
    class Busy {
    public:
        explicit Busy(Board& b);
        ~Busy() { b_.busy_ = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        Board& b_;
    };

    // Presses, all through the session's press API: now, at a cycle (a
    // cycle passed presses now), after the n-th frame (a frame latched
    // already presses now), a bounce of `contacts` contacts `spacing`
    // cycles apart from `from` (those due by now press now), and the
    // button held down from a point (one contact) until release() (none).
    // Throw FaultedError after a fault; std::invalid_argument for a press
    // while the button is held.
    void press(const sim::checks::Press& at);
    void bounce(uint64_t contacts, uint64_t spacing, uint64_t from);
    void hold(const sim::checks::Press& at);
    void release();
    bool held() const { return held_; }
    uint64_t presses() const { return session_->presses(); }  // contacts the board took

    // Runs to the one stop given; between slices of 50 ms of emulated time
    // `between` is called (it may throw Interrupted to stop the run, which
    // leaves the board where it stopped). Throws std::invalid_argument for a
    // bad request, FaultedError after a fault.
    Stopped run(const RunRequest& request, const std::function<void()>& between);

    // Memory: any mapped address for reads, RAM only for writes (AccessError).
    std::vector<uint8_t> read(uint32_t addr, size_t size) const;
    void write(uint32_t addr, const std::vector<uint8_t>& bytes);
    // Throws UnknownSymbol: "unknown symbol 'NAME' in IMAGE".
    sim::core::Symbol symbol(const std::string& name) const;

    // The link report as ledsim --link-report prints it (and its parts).
    const sim::checks::LinkReport& link_report();
    std::string link_report_text();

    // Outputs, as the command line's options make them (throws sim::outputs::OutputError).
    void gif(const std::string& path, double speed, bool driver_scaling);
    void timeline(const std::string& path, double slice_ms, bool driver_scaling);
    void snapshot(const std::string& path, bool driver_scaling);
    void frames_log(const std::string& path);
    // The trace of the lines kept: NotKept when the board keeps none.
    void vcd(const std::string& path, bool markers, uint64_t frames);
    // The lcov tracefile of the run so far (test name: the image's file name).
    // Throws sim::debug::CoverageError for an image without a line table, or
    // a board made not to count coverage.
    void coverage(const std::string& path);

private:
    void check_alive() const;
    void press_at(uint64_t cycle);
    void press_after_frame(uint64_t frame);
    // Writes the output that `opts` asks for from the stored frames.
    void from_stream(const sim::outputs::Options& opts);

    // The sinks and the observer first: the session's emulator, which
    // holds them, goes before they do.
    std::shared_ptr<FrameStore> store_;
    sim::checks::LinkReport report_;
    std::unique_ptr<LineLog> lines_;                  // none: not kept
    std::string no_lines_;                            // why not
    std::unique_ptr<sim::debug::Coverage> coverage_;  // counting from reset
    std::string no_coverage_;                         // why there is none
    std::unique_ptr<sim::session::Session> session_;
    std::atomic<bool> busy_{false};
    bool held_ = false;
};

// ledsim --compare: the stored frames against a frame log. `effects` false
// compares kinds and values only (a capture knows no effects). The text is
// the command line's: the match, or the first difference and the count.
struct CompareOutcome {
    bool ok = false;
    std::string text;
    uint64_t expected = 0, compared = 0, differing = 0;
};
CompareOutcome compare(const FrameStore& frames, const std::string& golden, bool effects, uint64_t end_cycle);

// ledsim --decode: the frames of a capture (VCD) of the three link lines.
// `drivers` 0 infers the chain from the bits per latch; `map` names the lines
// as --map does. Throws the command line's errors.
std::shared_ptr<FrameStore> decode(const std::string& path, int drivers, double clock_hz,
                                   const std::string& map);

}  // namespace pyledsim
