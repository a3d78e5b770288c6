/*
 * Draws into a row-major pixel buffer and writes it out as PNG. Text is broken down into bitmap
 * glyphs and these into small rectangles, so fill_rect does the clipping for text too, while
 * fill_circle tests each pixel itself. render_lamps combines the two: caption first, then the
 * lamps of each driver. The PNG part hands the rows straight to libpng, whose errors come back by
 * longjmp and end up as a false result.
 */
#include "sim/outputs/canvas.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csetjmp>
#include <cstdio>

namespace sim::outputs {

namespace {

// One character of the font, its rows stored from top to bottom; only the low five bits of a row
// are drawn.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;  // bit 4 is the leftmost column
};

constexpr Glyph kFont[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'C', {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'D', {0b11100, 0b10010, 0b10001, 0b10001, 0b10001, 0b10010, 0b11100}},
    {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    {'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'J', {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100}},
    {'K', {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    {'N', {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001}},
    {'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'Q', {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'W', {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010}},
    {'X', {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001}},
    {'Y', {0b10001, 0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100}},
    {'Z', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111}},
    // The few lower-case letters the time units need; the others are drawn
    // as capitals.
    {'m', {0, 0, 0b11010, 0b10101, 0b10101, 0b10101, 0b10101}},
    {'s', {0, 0, 0b01111, 0b10000, 0b01110, 0b00001, 0b11110}},
    {'u', {0, 0, 0b10001, 0b10001, 0b10001, 0b10011, 0b01101}},
    {'.', {0, 0, 0, 0, 0, 0b01100, 0b01100}},
    {',', {0, 0, 0, 0, 0b01100, 0b00100, 0b01000}},
    {':', {0, 0b01100, 0b01100, 0, 0b01100, 0b01100, 0}},
    {'-', {0, 0, 0, 0b11111, 0, 0, 0}},
    {'+', {0, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0}},
    {'=', {0, 0, 0b11111, 0, 0b11111, 0, 0}},
    {'%', {0b11000, 0b11001, 0b00010, 0b00100, 0b01000, 0b10011, 0b00011}},
    {'/', {0, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0}},
    {'(', {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010}},
    {')', {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000}},
};

// Looks for the exact character first, so that 'm', 's' and 'u' find their own small glyphs, and
// only then for its capital: 'k' is drawn as 'K'.
const Glyph* find_glyph(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    // toupper() is undefined for negative values other than EOF, which a plain char above 127 may
    // be; hence the cast to unsigned char.
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kFont)
        if (g.c == u) return &g;
    return nullptr;  // unknown characters are drawn as blanks
}

}  // namespace

Canvas::Canvas(int w, int h, Rgb fill)
    : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

void Canvas::fill_rect(int x, int y, int w, int h, Rgb c) {
    // Cutting the rectangle to the canvas keeps at() within the buffer, as it checks nothing
    // itself. For x = -2 and w = 5 the columns 0..2 remain; a rectangle wholly outside or of no
    // size leaves an empty loop.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) at(xx, yy) = c;
}

void Canvas::fill_circle(int cx, int cy, int radius, Rgb c) {
    // The circle's centre is the corner shared by pixels (cx-1, cy-1) and
    // (cx, cy); a pixel belongs to it when its centre lies within the radius.
    const double r2 = static_cast<double>(radius) * radius;
    // The half-open ranges cover 2 * radius pixels each way, for radius 8 from cx - 8 to cx + 7,
    // which is symmetrical about the shared corner.
    for (int y = cy - radius; y < cy + radius; ++y)
        for (int x = cx - radius; x < cx + radius; ++x) {
            // The 0.5 moves from a pixel's corner to its centre. With radius 1, dx and dy are both
            // 0.5 in size, the sum is 0.5 <= 1, and all four pixels are filled.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            if (dx * dx + dy * dy <= r2 && x >= 0 && y >= 0 && x < width && y < height) at(x, y) = c;
        }
}

int Canvas::draw_text(int x, int y, std::string_view text, Rgb c, int scale) {
    for (char ch : text) {
        // A character without a glyph draws nothing but still advances x, so the width of a text
        // depends on its length alone.
        if (const Glyph* g = find_glyph(ch))
            for (int row = 0; row < kGlyphHeight; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[static_cast<size_t>(row)] & (0x10 >> col))
                        fill_rect(x + col * scale, y + row * scale, scale, scale, c);
        // Five columns of glyph and one of spacing.
        x += 6 * scale;
    }
    // Includes the spacing after the last glyph, so a further text can start right here;
    // text_width() leaves that spacing out.
    return x;
}

int text_width(std::string_view text, int scale) {
    // Each character takes 6 * scale, less the last one's spacing: 8 characters at scale 2 give 96
    // - 2 = 94. Empty text is handled apart, as the formula would give -scale.
    return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

Canvas render_lamps(const LampLayout& layout, const std::vector<Rgb>& colours, const Caption& caption) {
    Canvas img(layout.width(), layout.height(), palette::kBackground);
    constexpr int kScale = 2;
    // (20 - 14) / 2 + 1 = 4, so the text fills rows 4..17 of the caption band.
    const int y = (LampLayout::kCaptionHeight - kScale * kGlyphHeight) / 2 + 1;
    const int what_end = img.draw_text(LampLayout::kMargin, y, caption.what, palette::kText, kScale);
    // With one driver the picture is 364 wide, so "12.345 s" would start at 364 - 6 - 94 = 264.
    // "11 RED FADING CHASE" ends at 6 + 19 * 12 = 234, and a space more makes 246, so the time
    // stays at 264.
    const int time_x = std::max(img.width - LampLayout::kMargin - text_width(caption.time, kScale),
                                caption.what.empty() ? LampLayout::kMargin : what_end + 6 * kScale);
    img.draw_text(time_x, y, caption.time, palette::kText, kScale);
    img.fill_rect(0, LampLayout::kCaptionHeight, img.width, 1, palette::kRing);
    const int r = LampLayout::kDiameter / 2;
    for (int d = 0; d < layout.drivers; ++d) {
        // Must agree with label_width(), which reserves the label's column only for more than one
        // driver. The 4 roughly centres the 7-pixel glyph on the lamp row.
        if (layout.drivers > 1)
            img.draw_text(LampLayout::kMargin, layout.centre_y(d) - 4, "D" + std::to_string(d + 1),
                          palette::kDim);
        for (int led = 0; led < 16; ++led) {
            const size_t i = static_cast<size_t>(d) * 16 + static_cast<size_t>(led);
            // A colour list shorter than the layout is allowed; the lamps it lacks are drawn
            // black.
            const Rgb c = i < colours.size() ? colours[i] : Rgb{};
            // The ring is a full disc one pixel larger, so it has to come before the lamp that
            // covers its middle.
            img.fill_circle(layout.centre_x(led), layout.centre_y(d), r + 1, palette::kRing);
            img.fill_circle(layout.centre_x(led), layout.centre_y(d), r, c);
        }
    }
    return img;
}

Caption caption(int effect, const std::vector<std::string>& titles, uint64_t cycle, double clock_hz) {
    Caption c;
    char buf[48];
    // The cycle count divided by the clock rate gives seconds: 24690000 cycles at 2 MHz are
    // "12.345 s".
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(cycle) / clock_hz);
    c.time = buf;
    if (effect > 0) {
        const auto n = static_cast<size_t>(effect);
        // Titles start at effect 1, so effect 11 reads titles[10]. The range is tested before the
        // element is read; with 13 titles, effect 14 becomes "EFFECT 14".
        c.what = n <= titles.size() && !titles[n - 1].empty() ? std::to_string(effect) + " " + titles[n - 1]
                                                              : "EFFECT " + std::to_string(effect);
    } else if (!titles.empty()) {
        c.what = "IDLE";
    }
    return c;
}

namespace {

// libpng requires that an error handler does not return; this one jumps to the setjmp in
// write_png_raw.
void png_error_fn(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warning_fn(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng reports errors by longjmp.
bool write_png_raw(std::FILE* file, int w, int h, const Rgb* pixels) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_fn, png_warning_fn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // An error in any later libpng call resumes here with a nonzero value. png and info are not
    // changed after this point, so both are still valid for the cleanup, which also accepts a null
    // info.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The rows are passed as raw bytes, so an Rgb must be exactly its three channels without
    // padding.
    static_assert(sizeof(Rgb) == 3);
    for (int y = 0; y < h; ++y) {
        auto row =
            reinterpret_cast<png_const_bytep>(pixels + static_cast<size_t>(y) * static_cast<size_t>(w));
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// True means that libpng met no error. Bytes may still wait in the stdio buffer, so a full disk
// can show up only when the caller flushes or closes the stream.
bool write_png(std::FILE* file, const Canvas& image) {
    return write_png_raw(file, image.width, image.height, image.pixels.data());
}

}  // namespace sim::outputs
