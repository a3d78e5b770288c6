// The output sinks of an emulated run. Each one takes its options when it is
// made (and fails then, with OutputError, if its file cannot be written), is
// fed the frame stream, and finishes its file in end(): an interrupted run
// still gets complete files for what was emulated so far. A sink destroyed
// without end() leaves no file behind. make_sinks() in outputs.h builds them
// from the command line; the classes are public for tests and other tools.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/outputs/atomic_file.h"
#include "sim/outputs/canvas.h"
#include "sim/outputs/display.h"
#include "sim/outputs/pacer.h"
#include "sim/core/cancel.h"
#include "sim/core/stream.h"

namespace sim::outputs {

// Animated GIF of the LEDs as lamps (LampLayout), each frame shown for as long
// as the drivers showed it, divided by `speed`. GIF delays are centiseconds;
// times are rounded to the 2 cs grid (50 frames per second): changes that fall
// into the same grid step merge into one frame showing the last of them, and a
// frame lasts at most 1 s so the caption clock keeps moving. The delays add up
// to the run time / speed, rounded to the grid. Each frame carries the exact
// colours it shows in its own colour table (a frame has at most 64 lamp
// colours), and only the part that changed is stored.
class GifSink : public core::FrameSink {
public:
    static constexpr int kGridCs = 2, kMaxFrameCs = 100;
    GifSink(const std::string& path, const core::RunInfo& info, double speed, bool driver_scaling);
    ~GifSink() override;
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override;
    void end(uint64_t cycle) override;

private:
    struct Writer;
    int64_t grid(uint64_t cycle) const;
    void advance_to(int64_t cs);
    void emit(int delay_cs);

    AtomicFile file_;
    core::RunInfo info_;
    double speed_;
    bool scaling_;
    LampLayout layout_;
    Display display_;
    int effect_ = 0;
    int64_t pending_start_ = 0;  // cs on the GIF's clock
    bool unshown_ = false;       // a change since the last frame written
    std::unique_ptr<Writer> writer_;
};

// One picture of the whole run: a column of `kLedWidth` pixels per LED, the
// drivers side by side, time running down in fixed slices. Row r covers the
// emulated time [r * slice, (r + 1) * slice) and shows the average light of
// each channel over it, through the colour function (so a fast flicker reads
// as its mean, not as whatever frame a sample happened to hit). Without a
// fixed slice the slice starts at 0.1 ms and doubles whenever the picture
// would pass kAutoRows rows; a fixed slice is kept up to kFixedRows rows and
// then doubles the same way. Time ticks and labels at the left, effect changes
// marked and numbered at the right.
class TimelineSink : public core::FrameSink {
public:
    static constexpr int kLeft = 64, kTop = 14, kLedWidth = 6, kDriverGap = 6, kRight = 48, kBottom = 11;
    static constexpr size_t kAutoRows = 2000, kFixedRows = 32768;
    // slice_cycles <= 0: automatic.
    TimelineSink(const std::string& path, const core::RunInfo& info, double slice_cycles,
                 bool driver_scaling);
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override;
    void end(uint64_t cycle) override;

    double slice_cycles() const { return slice_; }
    size_t rows() const { return rows_.size() / channels_; }
    static int led_x(int driver, int led) {
        return kLeft + driver * (kLedsPerDriver * kLedWidth + kDriverGap) + led * kLedWidth;
    }
    static int row_y(size_t row) { return kTop + static_cast<int>(row); }

private:
    void integrate_until(uint64_t cycle);

    AtomicFile file_;
    core::RunInfo info_;
    double slice_;
    size_t max_rows_;
    bool scaling_;
    Display display_;
    size_t channels_;
    std::vector<float> light_;  // linear light of every channel now
    std::vector<float> rows_;   // rows() * channels_: light integrated over the row, in slices
    uint64_t integrated_ = 0;   // cycle up to which rows_ holds the light
    std::vector<std::pair<uint64_t, int>> effects_;
    int effect_ = 0;
};

// The lamps as they are at the end of the run, as a PNG.
class SnapshotSink : public core::FrameSink {
public:
    SnapshotSink(const std::string& path, const core::RunInfo& info, bool driver_scaling);
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override {
        effect_ = effect;
        static_cast<void>(cycle);
    }
    void end(uint64_t cycle) override;

private:
    AtomicFile file_;
    core::RunInfo info_;
    bool scaling_;
    Display display_;
    int effect_ = 0;
};

// Value change dump of the three link lines ("data", "sclk", "latch" in scope
// "link"). The time unit is the coarsest in which one cycle is a whole number
// of units, or else at least 100 of them (1 ns at 3 MHz). With frame markers
// also the 32-bit signal "frame" (frames latched so far: 0 until the first
// latch, n + 1 from latch n on) and the 8-bit "effect". A frame limit keeps
// only the lines up to the latch of that many frames (0: the whole run).
// Streamed to the file as the run goes.
class VcdSink : public core::FrameSink {
public:
    VcdSink(const std::string& path, const core::RunInfo& info, bool frame_markers, uint64_t frame_limit = 0);
    bool wants_lines() const override { return true; }
    void lines(uint64_t cycle, uint8_t lines) override;
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override;
    void end(uint64_t cycle) override;

    const std::string& timescale() const { return timescale_; }  // "1 ns"

private:
    // Past the frame limit, once the last kept latch pulse has ended.
    bool done() const { return frame_limit_ && frames_ >= frame_limit_ && !(lines_ & model::kLineLatch); }
    void stamp(uint64_t cycle);
    void put_integer(char id, uint64_t value);

    AtomicFile file_;
    double units_per_cycle_;
    std::string timescale_;
    bool markers_;
    uint64_t frame_limit_, frames_ = 0;
    uint8_t lines_ = 0;
    uint64_t last_time_ = 0;
    int effect_ = 0;
};

// One record per latch and driver, JSON Lines or CSV (see frame_log.h).
class FrameLogSink : public core::FrameSink {
public:
    enum class Format { JsonLines, Csv };
    FrameLogSink(const std::string& path, const core::RunInfo& info, Format format);
    void latch(const model::Latch& latch, int effect) override;
    void end(uint64_t cycle) override;

private:
    AtomicFile file_;
    core::RunInfo info_;
    Format format_;
};

struct RawTerminal;  // live_sink.cpp

// What the live view's keys do to the run (set by the tool that runs it).
struct LiveControls {
    std::function<void()> press;                   // space: one button contact
    std::function<void()> bounce;                  // b: a bounce of three contacts
    std::function<void()> quit;                    // q: end the run as Ctrl-C does
    std::function<std::optional<int>()> key_flag;  // the image's selector, if it has one
    std::function<std::string(int)> routine;       // the effect routine of a selector value
};

// The LEDs in the terminal. On a terminal: one line of 24-bit coloured cells
// per driver and a status line below them (effect and routine, key_flag,
// emulated time, speed, the keys), redrawn in place at most 30 times a
// second, and paced so that emulated time runs at `speed` times real time;
// while the run is ahead of real time the clock in the status keeps moving.
// With controls and standard input a terminal too, keys act on the run:
// space presses, b bounces, p pauses or resumes emulated time, + and -
// double and halve the speed, q quits; the terminal is put back as it was
// when the view ends, is destroyed, or the program exits. Not on a
// terminal: one plain line per latch and per effect change, unpaced, each
// LED as its screen colour in hex ("ff0000") and control data abridged; keys
// are not read.
class LiveSink : public core::FrameSink {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kRedraw = std::chrono::milliseconds(33);

    LiveSink(const core::RunInfo& info, double speed, bool driver_scaling, std::FILE* out, bool terminal);
    ~LiveSink() override;
    LiveSink(const LiveSink&) = delete;
    LiveSink& operator=(const LiveSink&) = delete;
    void begin(const core::RunInfo& info) override;
    void latch(const model::Latch& latch, int effect) override;
    void effect(uint64_t cycle, int effect) override;
    void end(uint64_t cycle) override;

    // Keys act on the run from begin() on, when can_read_keys().
    void set_controls(LiveControls controls);
    // On a terminal, with standard input a terminal too.
    bool can_read_keys() const;
    // Between steps of the run: holds it back until `cycle` is due, reading
    // keys and redrawing the clock meanwhile.
    void pace(uint64_t cycle);
    // True once q was pressed.
    bool quit_by_key() const noexcept { return quit_.load(); }

    // Pacing stops at once when `token` is requested (a signal, the q key):
    // an interrupted run does not sit out the rest of a long pause.
    void watch(const core::Cancel& token) { cancel_ = &token; }

private:
    void wait_for(uint64_t cycle);
    void read_keys(Clock::time_point now);
    void draw(uint64_t cycle);
    std::string status_line(uint64_t cycle) const;
    void text_line(const model::Latch& latch, int effect);

    core::RunInfo info_;
    bool scaling_;
    std::FILE* out_;
    bool terminal_;
    Display display_;
    Pacer pacer_;
    LiveControls controls_;
    std::unique_ptr<RawTerminal> raw_;  // keys on: the terminal's saved settings
    int effect_ = 0;
    bool started_ = false, drawn_ = false, dirty_ = false, ended_ = false;
    Clock::time_point last_draw_{};
    uint64_t latest_cycle_ = 0;
    const core::Cancel* cancel_ = nullptr;
    std::atomic<bool> quit_{false};
    bool cancelled() const { return cancel_ != nullptr && cancel_->requested(); }
};

}  // namespace sim::outputs
