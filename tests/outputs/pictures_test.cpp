// The colour function, the GIF preview, the timeline and the snapshot, read
// back with giflib and libpng.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/outputs/canvas.h"
#include "sim/outputs/colour.h"
#include "sim/outputs/sinks.h"
#include "tests/outputs/support.h"

using namespace outtest;
using sim::outputs::Rgb;

namespace {

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kOff{0, 0, 0};

sim::core::RunInfo run(int drivers, double clock_hz) {
    sim::core::RunInfo info;
    info.image = "test.elf";
    info.drivers = drivers;
    info.clock_hz = clock_hz;
    return info;
}

// ---- colour function --------------------------------------------------------

struct ColourCase {
    uint16_t gs;
    uint8_t bc, dc;
    bool scaling;
    uint8_t screen;  // worked out by hand from the sRGB encoding
};

class ColourFunction : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourFunction, GrayscaleOverFullScaleEncodedForTheScreen) {
    const ColourCase& c = GetParam();
    model::DriverState d;
    d.has_gs = d.has_ctl = true;
    d.gs[3] = c.gs;  // LED 1 red
    d.ctl.BC = {c.bc, 0, 0};
    d.ctl.DC[3] = c.dc;
    const Rgb got = sim::outputs::led_colour(d, 1, c.scaling);
    EXPECT_EQ(got.r, c.screen);
    EXPECT_EQ(got.g, 0);
    EXPECT_EQ(got.b, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ColourFunction,
                         ::testing::Values(ColourCase{0, 127, 127, false, 0},    //
                                           ColourCase{65535, 1, 1, false, 255},  // scaling off: BC, DC unused
                                           ColourCase{32768, 127, 127, false,
                                                      188},  // half light is not half code
                                           ColourCase{100, 127, 127, false, 5},     // linear toe: 12.92 * L
                                           ColourCase{65535, 127, 127, true, 255},  //
                                           ColourCase{65535, 63, 127, true, 187},   // BC 63 / 127
                                           ColourCase{65535, 127, 0, true, 0},    // DC 0 darkens the channel
                                           ColourCase{65535, 15, 127, true, 96},  // quadchain's driver 1
                                           ColourCase{65535, 0x7F | 0x80, 127, true, 255}),
                         [](const auto& info) {
                             const ColourCase& c = info.param;
                             return "gs" + std::to_string(c.gs) +
                                    (c.scaling ? "_bc" + std::to_string(c.bc) + "_dc" + std::to_string(c.dc)
                                               : std::string("_unscaled"));
                         });  // bit 7 not sent

TEST(ColourFunction, DriverWithoutControlDataIsShownUnscaled) {
    model::DriverState d;
    d.has_gs = true;
    d.gs[0] = 65535;
    EXPECT_EQ(sim::outputs::led_colour(d, 0, true).r, 255);
}

// ---- GIF ----------------------------------------------------------------------

struct GifStep {
    double at_s;  // time of the latch
    Gs frame;
};

struct GifCase {
    const char* name;
    double speed;
    std::vector<GifStep> steps;
    double end_s;
    std::vector<int> delays_cs;  // expected frame delays
    std::vector<Rgb> led0;       // expected colour of LED 0 in each frame
};

class GifPreview : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifPreview, FrameDelaysFollowTheEmulatedClock) {
    const GifCase& c = GetParam();
    ScratchDir dir;
    const double hz = 3e6;
    {
        sim::outputs::GifSink sink(dir.file("p.gif"), run(1, hz), c.speed, false);
        uint64_t index = 0;
        for (const GifStep& s : c.steps)
            sink.latch(gs_latch(index++, static_cast<uint64_t>(s.at_s * hz), {s.frame}), 1);
        sink.end(static_cast<uint64_t>(c.end_s * hz));
    }
    const GifFrames gif = read_gif(dir.file("p.gif"));
    EXPECT_TRUE(gif.loops);
    EXPECT_EQ(gif.delays_cs, c.delays_cs);
    ASSERT_EQ(gif.frames.size(), c.led0.size());
    const sim::outputs::LampLayout layout{1};
    for (size_t i = 0; i < gif.frames.size(); ++i) {
        const Rgb got = gif.frames[i].at(layout.centre_x(0), layout.centre_y(0));
        EXPECT_EQ(got, c.led0[i]) << "frame " << i;
        // LED 1 stays off throughout.
        EXPECT_EQ(gif.frames[i].at(layout.centre_x(1), layout.centre_y(0)), kOff) << "frame " << i;
    }
}

const Gs kR = one_led(0, 65535, 0, 0), kG = one_led(0, 0, 65535, 0), kB = one_led(0, 0, 0, 65535),
         kW = one_led(0, 65535, 65535, 65535);

INSTANTIATE_TEST_SUITE_P(
    Runs, GifPreview,
    ::testing::Values(
        // Each frame lasts until the next latch.
        GifCase{"steps", 1, {{0, kR}, {0.1, kG}, {0.2, kB}}, 0.5, {10, 10, 30}, {kRed, kGreen, kBlue}},
        // Latches 5 ms apart fall into one 20 ms step: only the last is shown.
        GifCase{"merged",
                1,
                {{0, kR}, {0.1, kG}, {0.2, kB}, {0.205, kW}},
                0.5,
                {10, 10, 30},
                {kRed, kGreen, kWhite}},
        // A long frame is cut into pieces of at most 1 s (the caption clock moves).
        GifCase{"long", 1, {{0, kR}}, 2.5, {100, 100, 50}, {kRed, kRed, kRed}},
        // Four times faster: the delays are a quarter.
        GifCase{"speed", 4, {{0, kR}, {0.4, kG}}, 1.2, {10, 20}, {kRed, kGreen}},
        // Before the first latch the lamps are dark.
        GifCase{"dark start", 1, {{0.3, kR}}, 0.4, {30, 10}, {kOff, kRed}},
        // A change right at the end is still shown.
        GifCase{"late change", 1, {{0, kR}, {0.4, kG}}, 0.4, {40, 2}, {kRed, kGreen}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

// quadchain's pattern in short: driver 1 LED 0 red ... driver 4 LED 0 white,
// rows top to bottom in driver order.
TEST(GifPreview, FourDriversInRowsDriverOneOnTop) {
    ScratchDir dir;
    {
        sim::outputs::GifSink sink(dir.file("q.gif"), run(4, 3e6), 1, false);
        sink.latch(gs_latch(0, 1000,
                            {one_led(0, 65535, 0, 0), one_led(0, 0, 65535, 0), one_led(0, 0, 0, 65535),
                             one_led(0, 65535, 65535, 65535)}),
                   0);
        sink.end(300000);
    }
    const GifFrames gif = read_gif(dir.file("q.gif"));
    ASSERT_FALSE(gif.frames.empty());
    const sim::outputs::LampLayout layout{4};
    EXPECT_EQ(
        colours_down(gif.frames.back(), layout.centre_x(0), sim::outputs::LampLayout::kCaptionHeight + 1),
        (std::vector<Rgb>{kRed, kGreen, kBlue, kWhite}));
    EXPECT_EQ(
        colours_down(gif.frames.back(), layout.centre_x(1), sim::outputs::LampLayout::kCaptionHeight + 1),
        (std::vector<Rgb>{kOff, kOff, kOff, kOff}));
}

TEST(GifPreview, DestroyedWithoutEndLeavesNoFile) {
    ScratchDir dir;
    {
        sim::outputs::GifSink sink(dir.file("p.gif"), run(1, 3e6), 1, false);
        sink.latch(gs_latch(0, 0, {kR}), 1);
    }
    EXPECT_TRUE(dir.entries().empty());
}

// ---- caption ----------------------------------------------------------------------

const std::vector<std::string> kTitles = {"RED BREATH", "GREEN BREATH", "", "YELLOW BREATH"};

struct CaptionCase {
    const char* name;
    int effect;
    bool titled;  // the run knows its effects' titles (kTitles)
    const char* what;
};

class Caption : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(Caption, NamesTheEffectWhenTheRunKnowsItsTitle) {
    const CaptionCase& c = GetParam();
    const sim::outputs::Caption got =
        sim::outputs::caption(c.effect, c.titled ? kTitles : std::vector<std::string>{}, 4'500'000, 3e6);
    EXPECT_EQ(got.what, c.what);
    EXPECT_EQ(got.time, "1.500 s");
}

INSTANTIATE_TEST_SUITE_P(Cases, Caption,
                         ::testing::Values(CaptionCase{"titled", 1, true, "1 RED BREATH"},
                                           CaptionCase{"last_titled", 4, true, "4 YELLOW BREATH"},
                                           CaptionCase{"empty_title", 3, true, "EFFECT 3"},
                                           CaptionCase{"past_the_titles", 5, true, "EFFECT 5"},
                                           CaptionCase{"untitled_run", 1, false, "EFFECT 1"},
                                           CaptionCase{"idle", 0, true, "IDLE"},
                                           // An image without effects, or a capture: no "IDLE".
                                           CaptionCase{"no_effects", 0, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Columns of the caption band that hold text.
std::vector<bool> caption_columns(const sim::outputs::Canvas& img) {
    std::vector<bool> lit(static_cast<size_t>(img.width));
    for (int y = 0; y < sim::outputs::LampLayout::kCaptionHeight; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.at(x, y) == sim::outputs::palette::kText) lit[static_cast<size_t>(x)] = true;
    return lit;
}

int first_lit(const std::vector<bool>& lit) {
    for (size_t x = 0; x < lit.size(); ++x)
        if (lit[x]) return static_cast<int>(x);
    return -1;
}

int last_lit(const std::vector<bool>& lit) {
    for (size_t x = lit.size(); x-- > 0;)
        if (lit[x]) return static_cast<int>(x);
    return -1;
}

TEST(LampCaption, EffectAtTheLeftTimeAtTheRight) {
    for (int drivers : {1, 4}) {
        const sim::outputs::LampLayout layout{drivers};
        const auto what = caption_columns(sim::outputs::render_lamps(layout, {}, {"EFFECT 1", ""}));
        const auto time = caption_columns(sim::outputs::render_lamps(layout, {}, {"", "1.000 s"}));
        EXPECT_EQ(first_lit(what), sim::outputs::LampLayout::kMargin) << drivers << " drivers";
        EXPECT_EQ(last_lit(time), layout.width() - sim::outputs::LampLayout::kMargin - 1)
            << drivers << " drivers";
    }
}

// The longest title beside a time of many digits: the time moves right of the
// title rather than over it.
TEST(LampCaption, TimeNeverDrawnOverTheEffect) {
    const sim::outputs::LampLayout layout{1};
    const std::string what = "11 RED FADING CHASE", time = "99999.999 s";
    const auto alone = caption_columns(sim::outputs::render_lamps(layout, {}, {what, ""}));
    const auto both = caption_columns(sim::outputs::render_lamps(layout, {}, {what, time}));
    const int what_end = last_lit(alone);
    for (int x = what_end + 1; x < what_end + 1 + sim::outputs::LampLayout::kMargin; ++x)
        EXPECT_FALSE(both[static_cast<size_t>(x)]) << "column " << x << " is between the two texts";
    EXPECT_GT(last_lit(both), what_end) << "the time is drawn";
}

// ---- timeline -------------------------------------------------------------------

Rgb timeline_led(const Picture& p, size_t row, int driver, int led) {
    return p.at(sim::outputs::TimelineSink::led_x(driver, led) + 1, sim::outputs::TimelineSink::row_y(row));
}

// 1 MHz, fixed 1 ms slices: LED 0 red for 10 ms, then LED 1 green for 10 ms.
TEST(Timeline, OneColumnPerLedTimeRunningDown) {
    ScratchDir dir;
    const double hz = 1e6;
    {
        sim::outputs::TimelineSink sink(dir.file("t.png"), run(1, hz), 1000, false);
        sink.effect(0, 4);
        sink.latch(gs_latch(0, 0, {kR}), 4);
        sink.effect(10000, 5);
        sink.latch(gs_latch(1, 10000, {one_led(1, 0, 65535, 0)}), 5);
        sink.end(20000);
    }
    const Picture p = read_png(dir.file("t.png"));
    ASSERT_EQ(p.height, sim::outputs::TimelineSink::kTop + 20 + sim::outputs::TimelineSink::kBottom);
    for (size_t row = 0; row < 20; ++row) {
        EXPECT_EQ(timeline_led(p, row, 0, 0), row < 10 ? kRed : kOff) << "row " << row;
        EXPECT_EQ(timeline_led(p, row, 0, 1), row < 10 ? kOff : kGreen) << "row " << row;
        EXPECT_EQ(timeline_led(p, row, 0, 15), kOff) << "row " << row;
    }
    // The effect change is marked on its row at the right of the LEDs.
    const int marker_x = sim::outputs::TimelineSink::led_x(0, 16) + 3;
    EXPECT_EQ(p.at(marker_x, sim::outputs::TimelineSink::row_y(10)), sim::outputs::palette::kMarker);
    EXPECT_NE(p.at(marker_x, sim::outputs::TimelineSink::row_y(5)), sim::outputs::palette::kMarker);
    // A tick at time 0 on the axis.
    EXPECT_EQ(p.at(sim::outputs::TimelineSink::kLeft - 4, sim::outputs::TimelineSink::row_y(0)),
              sim::outputs::palette::kText);
}

// A flicker faster than the slice shows as its mean light, not as a sample.
TEST(Timeline, RowShowsTheMeanLightOfItsSlice) {
    ScratchDir dir;
    {
        sim::outputs::TimelineSink sink(dir.file("t.png"), run(1, 1e6), 1000, false);
        for (uint64_t i = 0; i < 40; ++i)
            sink.latch(gs_latch(i, i * 250, {i % 2 ? Gs{} : all_leds(65535, 0, 0)}), 1);
        sink.end(10000);
    }
    const Picture p = read_png(dir.file("t.png"));
    for (size_t row = 0; row < 10; ++row)
        EXPECT_EQ(timeline_led(p, row, 0, 7), (Rgb{188, 0, 0})) << "row " << row;
}

// Without a fixed slice the picture stays within 2000 rows: 1 s at 1 MHz
// gives slices of 0.8 ms (0.1 ms doubled three times), 1250 rows.
TEST(Timeline, AutomaticSliceDoublesToKeepThePictureShort) {
    ScratchDir dir;
    {
        sim::outputs::TimelineSink sink(dir.file("t.png"), run(1, 1e6), 0, false);
        sink.latch(gs_latch(0, 0, {kR}), 1);
        sink.latch(gs_latch(1, 500000, {kB}), 1);
        sink.end(1000000);
        EXPECT_DOUBLE_EQ(sink.slice_cycles(), 800);
    }
    const Picture p = read_png(dir.file("t.png"));
    ASSERT_EQ(p.height, sim::outputs::TimelineSink::kTop + 1250 + sim::outputs::TimelineSink::kBottom);
    EXPECT_EQ(timeline_led(p, 0, 0, 0), kRed);
    EXPECT_EQ(timeline_led(p, 624, 0, 0), kRed);
    EXPECT_EQ(timeline_led(p, 626, 0, 0), kBlue);
    EXPECT_EQ(timeline_led(p, 1249, 0, 0), kBlue);
}

TEST(Timeline, DriversSideBySide) {
    ScratchDir dir;
    {
        sim::outputs::TimelineSink sink(dir.file("t.png"), run(4, 1e6), 1000, false);
        sink.latch(gs_latch(0, 0, {kR, kG, kB, kW}), 0);
        sink.end(5000);
    }
    const Picture p = read_png(dir.file("t.png"));
    const Rgb want[4] = {kRed, kGreen, kBlue, kWhite};
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(timeline_led(p, 2, d, 0), want[d]) << "driver " << d + 1;
        EXPECT_EQ(timeline_led(p, 2, d, 1), kOff) << "driver " << d + 1;
    }
}

// ---- snapshot ---------------------------------------------------------------------

TEST(Snapshot, FinalLampsWithDriverScaling) {
    ScratchDir dir;
    model::ControlFields ctl;
    ctl.BC = {63, 127, 127};
    ctl.DC.fill(127);
    for (bool scaling : {false, true}) {
        const std::string path = dir.file(scaling ? "s1.png" : "s0.png");
        {
            sim::outputs::SnapshotSink sink(path, run(1, 3e6), scaling);
            sink.latch(control_latch(0, 10, {ctl}), 0);
            sink.latch(gs_latch(1, 100, {kG}), 0);
            sink.latch(gs_latch(2, 200, {kR}), 0);  // the last frame counts
            sink.end(300);
        }
        const Picture p = read_png(path);
        const sim::outputs::LampLayout layout{1};
        EXPECT_EQ(p.at(layout.centre_x(0), layout.centre_y(0)), scaling ? (Rgb{187, 0, 0}) : kRed);
        EXPECT_EQ(p.at(layout.centre_x(5), layout.centre_y(0)), kOff);
    }
}

}  // namespace
