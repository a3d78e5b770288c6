// A small RGB picture with the drawing the outputs need: rectangles, round
// lamps and text in a built-in 5x7 bitmap font (digits, capitals, a few signs
// and the lower-case m, s and u of time units; other lower case is drawn as
// capitals). Also the lamp picture shared by the GIF and
// the snapshot, and PNG writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sim/outputs/colour.h"

namespace sim::outputs {

struct Canvas {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;  // row-major

    Canvas(int w, int h, Rgb fill);
    Rgb& at(int x, int y) {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    const Rgb& at(int x, int y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    void fill_rect(int x, int y, int w, int h, Rgb c);  // clipped
    void fill_circle(int cx, int cy, int radius, Rgb c);
    // Draws text with its top-left corner at (x, y), glyphs 5x7 times `scale`
    // with one column of spacing; returns the x after the text.
    int draw_text(int x, int y, std::string_view text, Rgb c, int scale = 1);
};

int text_width(std::string_view text, int scale = 1);
inline constexpr int kGlyphHeight = 7;

// Lamp picture: a caption band on top, then one row of 16 round lamps per
// driver, driver 1 on top. Chains longer than one get "D1".."D4" at the left.
struct LampLayout {
    static constexpr int kPitch = 22, kDiameter = 16, kMargin = 6, kCaptionHeight = 20;
    int drivers = 1;

    int label_width() const { return drivers > 1 ? 22 : 0; }
    int width() const { return 2 * kMargin + label_width() + 16 * kPitch; }
    int height() const { return kCaptionHeight + kMargin + drivers * kPitch + kMargin / 2; }
    int centre_x(int led) const { return kMargin + label_width() + led * kPitch + kPitch / 2; }
    int centre_y(int driver) const { return kCaptionHeight + kMargin + driver * kPitch + kPitch / 2; }
};

// The caption of a lamp picture: what runs, drawn at the left, and the time,
// drawn at the right.
struct Caption {
    std::string what, time;
};

// what: "11 RED FADING CHASE" for an effect with a title (titles[effect - 1]),
// "EFFECT 11" for one without, "IDLE" for effect 0 when the run has titles and
// nothing when it has none (an image without effects, a capture). time: "12.345 s".
Caption caption(int effect, const std::vector<std::string>& titles, uint64_t cycle, double clock_hz);

// colours: [driver * 16 + led]. The caption's time keeps to the right edge
// unless `what` reaches it; then it follows `what` at a space's distance.
Canvas render_lamps(const LampLayout& layout, const std::vector<Rgb>& colours, const Caption& caption);

// Writes an 8-bit RGB PNG; false on a libpng or I/O error.
bool write_png(std::FILE* file, const Canvas& image);

namespace palette {
inline constexpr Rgb kBackground{24, 24, 24};
inline constexpr Rgb kRing{70, 70, 70};
inline constexpr Rgb kText{225, 225, 225};
inline constexpr Rgb kDim{120, 120, 120};
inline constexpr Rgb kMarker{255, 200, 0};
}  // namespace palette

}  // namespace sim::outputs
