#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/outputs/error.h"
#include "sim/outputs/sinks.h"

namespace sim {

namespace {

// "250 MS", "1.5 S", "20 US".
std::string time_label(double seconds) {
    char buf[32];
    if (seconds == 0)
        std::snprintf(buf, sizeof buf, "0");
    else if (seconds >= 1)
        std::snprintf(buf, sizeof buf, "%g S", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(buf, sizeof buf, "%g MS", seconds * 1e3);
    else
        std::snprintf(buf, sizeof buf, "%g US", seconds * 1e6);
    return buf;
}

// The smallest of 1, 2, 5 times a power of ten that is at least `at_least`.
double nice_step(double at_least) {
    double p = std::pow(10.0, std::floor(std::log10(at_least)));
    for (;;) {
        for (double m : {1.0, 2.0, 5.0})
            if (m * p >= at_least * (1 - 1e-9)) return m * p;
        p *= 10;
    }
}

}  // namespace

TimelineSink::TimelineSink(const std::string& path, const RunInfo& info, double slice_cycles, bool driver_scaling)
    : file_(path), info_(info), slice_(slice_cycles > 0 ? slice_cycles : info.clock_hz / 1e4),
      max_rows_(slice_cycles > 0 ? kFixedRows : kAutoRows), scaling_(driver_scaling), display_(info.drivers),
      leds_(static_cast<size_t>(display_.drivers()) * kLedsPerDriver), current_(display_.colours(driver_scaling)) {}

// Rows whose slice starts before `cycle` show what is shown now.
void TimelineSink::fill_until(uint64_t cycle) {
    for (;;) {
        const size_t r = rows();
        if (static_cast<double>(r) * slice_ >= static_cast<double>(cycle)) return;
        if (r >= max_rows_) {
            // Twice the slice: row k of the new picture is row 2k of the old.
            size_t kept = 0;
            for (size_t i = 0; i < r; i += 2, ++kept)
                std::copy_n(rows_.begin() + static_cast<std::ptrdiff_t>(i * leds_), leds_,
                            rows_.begin() + static_cast<std::ptrdiff_t>(kept * leds_));
            rows_.resize(kept * leds_);
            slice_ *= 2;
            continue;
        }
        rows_.insert(rows_.end(), current_.begin(), current_.end());
    }
}

void TimelineSink::latch(const model::Latch& latch, int effect) {
    fill_until(latch.time);
    display_.apply(latch);
    current_ = display_.colours(scaling_);
    if (effect != effect_) this->effect(latch.time, effect);
}

void TimelineSink::effect(uint64_t cycle, int effect) {
    if (effect == effect_) return;
    fill_until(cycle);
    effect_ = effect;
    effects_.emplace_back(cycle, effect);
}

void TimelineSink::end(uint64_t cycle) {
    if (file_.committed()) return;
    fill_until(std::max<uint64_t>(cycle, 1));
    const size_t nrows = rows();
    const int drivers = display_.drivers();
    const int area_right = led_x(drivers - 1, 16);
    Image img(area_right + kRight, kTop + static_cast<int>(nrows) + kBottom, palette::kBackground);

    for (int d = 0; d < drivers; ++d)
        img.draw_text(led_x(d, 0), 3, drivers > 1 ? "D" + std::to_string(d + 1) : "LEDS", palette::kDim);
    for (size_t r = 0; r < nrows; ++r)
        for (int d = 0; d < drivers; ++d)
            for (int led = 0; led < 16; ++led)
                img.fill_rect(led_x(d, led), row_y(r), kLedWidth, 1,
                              rows_[r * leds_ + static_cast<size_t>(d * 16 + led)]);

    // Time axis: ticks at least 40 rows apart, labelled.
    const double slice_s = slice_ / info_.clock_hz;
    const double tick = nice_step(40 * slice_s);
    for (int k = 0;; ++k) {
        const double t = k * tick;
        const double row = t / slice_s;
        if (row > static_cast<double>(nrows)) break;
        const int y = row_y(static_cast<size_t>(std::llround(row)));
        img.fill_rect(kLeft - 6, y, 4, 1, palette::kText);
        const std::string label = time_label(t);
        const int ty = std::clamp(y - 3, 0, img.height - kGlyphHeight);
        img.draw_text(kLeft - 8 - text_width(label), ty, label, palette::kText);
    }

    // Effect changes: a marker line and the effect's name.
    int last_label_bottom = -1;
    for (const auto& [cycle_at, fx] : effects_) {
        const auto row = static_cast<size_t>(static_cast<double>(cycle_at) / slice_);
        const int y = row_y(std::min(row, nrows));
        img.fill_rect(area_right + 2, y, kRight - 4, 1, palette::kMarker);
        if (y + 2 > last_label_bottom) {
            const std::string label = fx > 0 ? "FX " + std::to_string(fx) : "IDLE";
            const int ty = std::min(y + 2, img.height - kGlyphHeight);
            img.draw_text(area_right + 4, ty, label, palette::kMarker);
            last_label_bottom = ty + kGlyphHeight + 1;
        }
    }

    if (!write_png(file_.get(), img)) {
        file_.discard();
        throw OutputError("cannot write '" + file_.path() + "': PNG encoder failed");
    }
    file_.commit();
}

SnapshotSink::SnapshotSink(const std::string& path, const RunInfo& info, bool driver_scaling)
    : file_(path), info_(info), scaling_(driver_scaling), display_(info.drivers) {}

void SnapshotSink::latch(const model::Latch& latch, int effect) {
    display_.apply(latch);
    effect_ = effect;
}

void SnapshotSink::end(uint64_t cycle) {
    if (file_.committed()) return;
    const LampLayout layout{display_.drivers()};
    const Image img = render_lamps(layout, display_.colours(scaling_), caption_text(effect_, cycle, info_.clock_hz));
    if (!write_png(file_.get(), img)) {
        file_.discard();
        throw OutputError("cannot write '" + file_.path() + "': PNG encoder failed");
    }
    file_.commit();
}

}  // namespace sim
