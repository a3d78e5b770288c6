// The real quadchain.elf on the emulator into every output, read back:
// driver 1 LED 0 red, driver 2 LED 0 green, driver 3 LED 0 blue, every other
// LED white (the test pattern), and with driver scaling each driver dimmed by
// its brightness 15, 31, 47, 63 of 127.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sim/core/elf.h"
#include "sim/core/emulator.h"
#include "sim/outputs/canvas.h"
#include "sim/outputs/colour.h"
#include "sim/outputs/sinks.h"
#include "sim/outputs/frame_log.h"
#include "sim/outputs/outputs.h"
#include "tests/outputs/support.h"
#include "tests/support/command.h"

using namespace outtest;
using sim::outputs::Rgb;

namespace {

// Screen value of full on-time at brightness bc (dot correction 127), from
// the sRGB encoding: 15 -> 96, 31 -> 135, 47 -> 164, 63 -> 187.
constexpr uint8_t kScaled[4] = {96, 135, 164, 187};

class QuadchainOutputs : public ::testing::TestWithParam<bool> {};

TEST_P(QuadchainOutputs, TestPatternInEveryPicture) {
    const bool scaling = GetParam();
    ScratchDir dir;
    sim::outputs::Options o;
    o.gif = dir.file("q.gif");
    o.snapshot = dir.file("q.png");
    o.timeline = dir.file("q-t.png");
    o.vcd = dir.file("q.vcd");
    o.frames = dir.file("q.jsonl");
    o.driver_scaling = scaling;
    const auto image = sim::core::Image::load_file(std::string(SIM_FIRMWARE_DIR) + "/quadchain.elf");
    const sim::core::RunInfo info{"quadchain.elf", 4, 3e6};
    {
        auto sinks = sim::outputs::make_sinks(o, info);
        sim::core::Options eo;
        eo.drivers = 4;
        sim::core::Emulator emu(image, eo);
        for (auto& s : sinks) emu.add_sink(*s);
        for (auto& s : sinks) s->begin(info);
        emu.run_until_latches(3);
        emu.run_until_cycle(emu.cycles() + 300000);  // 0.1 s of the pattern standing
        for (auto& s : sinks) s->end(emu.cycles());
    }

    auto full = [&](int driver, Rgb unscaled) {
        if (!scaling) return unscaled;
        const uint8_t v = kScaled[driver];
        return Rgb{unscaled.r ? v : uint8_t{0}, unscaled.g ? v : uint8_t{0}, unscaled.b ? v : uint8_t{0}};
    };
    const Rgb white{255, 255, 255};
    const std::vector<Rgb> led0 = {full(0, {255, 0, 0}), full(1, {0, 255, 0}), full(2, {0, 0, 255}),
                                   full(3, white)};
    const std::vector<Rgb> led9 = {full(0, white), full(1, white), full(2, white), full(3, white)};

    const sim::outputs::LampLayout layout{4};
    const Picture snap = read_png(dir.file("q.png"));
    EXPECT_EQ(colours_down(snap, layout.centre_x(0), sim::outputs::LampLayout::kCaptionHeight + 1), led0);
    EXPECT_EQ(colours_down(snap, layout.centre_x(9), sim::outputs::LampLayout::kCaptionHeight + 1), led9);

    const GifFrames gif = read_gif(dir.file("q.gif"));
    ASSERT_FALSE(gif.frames.empty());
    EXPECT_EQ(
        colours_down(gif.frames.back(), layout.centre_x(0), sim::outputs::LampLayout::kCaptionHeight + 1),
        led0);

    const Picture t = read_png(dir.file("q-t.png"));
    const int last_row = sim::outputs::TimelineSink::row_y(static_cast<size_t>(
        t.height - sim::outputs::TimelineSink::kTop - sim::outputs::TimelineSink::kBottom - 1));
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(t.at(sim::outputs::TimelineSink::led_x(d, 0) + 1, last_row), led0[static_cast<size_t>(d)])
            << "driver " << d + 1;
        EXPECT_EQ(t.at(sim::outputs::TimelineSink::led_x(d, 9) + 1, last_row), led9[static_cast<size_t>(d)])
            << "driver " << d + 1;
    }

    // Two control chain frames, then the pattern: 3 latches x 4 drivers.
    const auto records = sim::outputs::read_frame_log(dir.file("q.jsonl"));
    ASSERT_EQ(records.size(), 12u);
    for (const auto& r : records) {
        SCOPED_TRACE("frame " + std::to_string(r.frame) + " driver " + std::to_string(r.driver));
        if (r.frame <= 2) {  // frames 1 and 2
            ASSERT_EQ(r.kind, model::FrameKind::Control);
            const auto bc = static_cast<uint8_t>(15 + 16 * (r.driver - 1));
            EXPECT_EQ(r.ctl.BC, (std::array<uint8_t, 3>{bc, bc, bc}));
            EXPECT_EQ(r.ctl.MC, (std::array<uint8_t, 3>{3, 3, 3}));
        } else {
            ASSERT_EQ(r.kind, model::FrameKind::Grayscale);
            Gs want = all_leds(65535, 65535, 65535);
            if (r.driver < 4) want[0] = want[1] = want[2] = 0;
            if (r.driver < 4) want[static_cast<size_t>(r.driver - 1)] = 65535;
            EXPECT_EQ(r.gs, want);
        }
    }

    // The trace: 3076 rising clock edges before each of the three latches.
    std::ifstream in(dir.file("q.vcd"));
    std::string line;
    uint64_t edges = 0;
    std::vector<uint64_t> per_latch;
    bool body = false;
    while (std::getline(in, line)) {
        if (line == "$enddefinitions $end") body = true;
        if (!body) continue;
        if (line == "1C") ++edges;
        if (line == "1L") {
            per_latch.push_back(edges);
            edges = 0;
        }
    }
    EXPECT_EQ(per_latch, (std::vector<uint64_t>{3076, 3076, 3076}));
}

// The glyphs of the caption "1 RED BREATH", row by row from the top, the
// leftmost column first ('#' lit): the font's 5x7 shapes as this test states
// them, not as the canvas holds them.
struct GlyphRows {
    char c;
    const char* rows[7];
};
const GlyphRows kCaptionGlyphs[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
};

// Where the caption's text lies: at twice the glyphs' size, one glyph every
// 12 pixels (10 drawn, 2 of spacing), its left edge at the picture's margin,
// its top row 4 pixels down the 20-pixel band (14 rows, centred, one low).
constexpr int kCaptionScale = 2, kCaptionAdvance = 12, kCaptionTop = 4;

// The band's pixel at (x, y) for `text` drawn from the rules above.
Rgb caption_pixel(const std::string& text, int x, int y) {
    const int left = sim::outputs::LampLayout::kMargin;
    const int glyph = (x - left) / kCaptionAdvance;
    const int col = (x - left) % kCaptionAdvance / kCaptionScale;
    const int row = (y - kCaptionTop) / kCaptionScale;
    if (x < left || glyph >= static_cast<int>(text.size()) || col >= 5 || y < kCaptionTop || row >= 7)
        return sim::outputs::palette::kBackground;
    for (const GlyphRows& g : kCaptionGlyphs) {
        if (g.c == text[static_cast<size_t>(glyph)])
            return g.rows[row][col] == '#' ? sim::outputs::palette::kText
                                           : sim::outputs::palette::kBackground;
    }
    ADD_FAILURE() << "no glyph rows for '" << text[static_cast<size_t>(glyph)] << "'";
    return {};
}

// The captions of ledsim's pictures of fxstrip name the effect that runs: the
// band left of the time reads as "1 RED BREATH", pixel for pixel as the glyph
// rows above draw it, in the snapshot and in the GIF's last frame.
// Quadchain's, with no effects, names none.
TEST(LedsimCaptions, NameTheRunningEffect) {
    ScratchDir dir;
    struct Case {
        const char* image;
        const char* args;
        const char* what;
    };
    for (const Case& c : {Case{"fxstrip", "--press frame:2 --until-frames 20", "1 RED BREATH"},
                          Case{"quadchain", "--until-ms 100", ""}}) {
        SCOPED_TRACE(c.image);
        const std::string stem = dir.file(c.image);
        const auto r = testsupport::run_command(std::string(SIM_LEDSIM) + " " + SIM_FIRMWARE_DIR + "/" +
                                                c.image + ".elf " + c.args + " --snapshot " + stem +
                                                ".png --gif " + stem + ".gif");
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture snap = read_png(stem + ".png");
        const GifFrames gif = read_gif(stem + ".gif");
        ASSERT_FALSE(gif.frames.empty());
        const sim::outputs::LampLayout layout{snap.width == sim::outputs::LampLayout{4}.width() ? 4 : 1};
        // Up to the middle of the band: the time, at the right, is left out.
        int lit = 0;
        for (const Picture* got : {&snap, &gif.frames.back()})
            for (int y = 0; y < sim::outputs::LampLayout::kCaptionHeight; ++y)
                for (int x = 0; x < layout.width() / 2; ++x) {
                    const Rgb want = caption_pixel(c.what, x, y);
                    lit += want == sim::outputs::palette::kText ? 1 : 0;
                    ASSERT_EQ(got->at(x, y), want) << "at (" << x << ", " << y << ")";
                }
        EXPECT_EQ(lit > 0, *c.what != 0) << "the rules light the text's pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(Scaling, QuadchainOutputs, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "DriverScaling" : "Unscaled"; });

}  // namespace
