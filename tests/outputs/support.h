// Test support for the outputs: a link driven bit by bit into the real link
// observer (frames built from the frame layouts, not from the firmware),
// synthetic latches, a scratch directory, and readers for the files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/link.h"
#include "sim/outputs/colour.h"
#include "sim/core/stream.h"

namespace outtest {

using Gs = std::array<uint16_t, 48>;

// All 16 LEDs of a driver off but LED `led` at (r, g, b) grayscale.
Gs one_led(int led, uint16_t r, uint16_t g, uint16_t b);
Gs all_leds(uint16_t r, uint16_t g, uint16_t b);

// A latch as the observer reports it, for sinks that only look at the
// decoded frames. Each entry: a grayscale frame for driver 1, 2, ...
model::Latch gs_latch(uint64_t index, uint64_t time, const std::vector<Gs>& drivers);
model::Latch control_latch(uint64_t index, uint64_t time, const std::vector<model::ControlFields>& drivers);

// Drives port 3's lines through a model::LinkObserver, one pin operation at
// a time, and passes its stream (lines, latches, effect) on to the sinks.
class Wire {
public:
    Wire(int drivers, std::vector<sim::core::FrameSink*> sinks, uint64_t cycles_per_op = 5);
    // One chain frame, driver 1's section given first here but sent last.
    void send_gs(const std::vector<Gs>& drivers);
    void send_control(const std::vector<model::ControlFields>& drivers);
    void effect(int effect);
    void wait(uint64_t cycles) { t_ += cycles; }
    void end();
    uint64_t now() const { return t_; }
    const std::vector<uint64_t>& latch_times() const { return latch_times_; }
    const model::LinkObserver& observer() const { return obs_; }

private:
    void set(uint8_t mask, bool high);
    void bit(bool level);
    void section(const std::array<bool, model::kFrameBits>& bits);  // bits[k] = frame bit k
    void latch();

    model::LinkObserver obs_;
    std::vector<sim::core::FrameSink*> sinks_;
    uint64_t step_, t_ = 0;
    uint8_t lines_ = 0;
    int effect_ = 0;
    std::vector<uint64_t> latch_times_;
};

// A fresh empty directory, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> entries() const;  // names in the directory, hidden ones too
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<sim::outputs::Rgb> pixels;
    sim::outputs::Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// PNG read with libpng (8-bit RGB).
Picture read_png(const std::string& path);

// GIF read with giflib: every frame composed onto the canvas as a viewer
// shows it, with its delay in centiseconds.
struct GifFrames {
    std::vector<Picture> frames;
    std::vector<int> delays_cs;
    bool loops = false;  // carries the looping application extension
};
GifFrames read_gif(const std::string& path);

// The lamp colours of a lamp picture down the column through x, top to
// bottom: each run of rows of one colour that is neither background nor ring
// counts once.
std::vector<sim::outputs::Rgb> colours_down(const Picture& picture, int x, int from_y);

}  // namespace outtest
