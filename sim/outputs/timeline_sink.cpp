#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/outputs/error.h"
#include "sim/outputs/sinks.h"

namespace sim::outputs {

namespace {

// "250 ms", "1.5 s", "20 us".
std::string time_label(double seconds) {
    char buf[32];
    if (seconds == 0)
        std::snprintf(buf, sizeof buf, "0");
    else if (seconds >= 1)
        std::snprintf(buf, sizeof buf, "%g s", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(buf, sizeof buf, "%g ms", seconds * 1e3);
    else
        std::snprintf(buf, sizeof buf, "%g us", seconds * 1e6);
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

namespace {

std::vector<float> lights(const Display& display, bool scaling) {
    std::vector<float> out;
    out.reserve(static_cast<size_t>(display.drivers()) * 48);
    for (int d = 0; d < display.drivers(); ++d)
        for (int c = 0; c < 48; ++c)
            out.push_back(static_cast<float>(channel_light(display.driver(d), c, scaling)));
    return out;
}

}  // namespace

TimelineSink::TimelineSink(const std::string& path, const core::RunInfo& info, double slice_cycles,
                           bool driver_scaling)
    : file_(path),
      info_(info),
      slice_(slice_cycles > 0 ? slice_cycles : info.clock_hz / 1e4),
      max_rows_(slice_cycles > 0 ? kFixedRows : kAutoRows),
      scaling_(driver_scaling),
      display_(info.drivers),
      channels_(static_cast<size_t>(display_.drivers()) * 48),
      light_(lights(display_, driver_scaling)) {}

// Adds the light shown now, from `integrated_` up to `cycle`, to the rows.
void TimelineSink::integrate_until(uint64_t cycle) {
    while (integrated_ < cycle) {
        auto row = static_cast<size_t>(static_cast<double>(integrated_) / slice_);
        if (row >= max_rows_) {
            // Twice the slice: row k of the new picture is the mean of rows 2k
            // and 2k + 1 of the old (the values are in slices, so halve the sum).
            const size_t old_rows = rows();
            const size_t kept = (old_rows + 1) / 2;
            for (size_t k = 0; k < kept; ++k)
                for (size_t c = 0; c < channels_; ++c) {
                    const float a = rows_[2 * k * channels_ + c];
                    const float b = 2 * k + 1 < old_rows ? rows_[(2 * k + 1) * channels_ + c] : 0.0f;
                    rows_[k * channels_ + c] = (a + b) / 2;
                }
            rows_.resize(kept * channels_);
            slice_ *= 2;
            continue;
        }
        if (rows() <= row) rows_.resize((row + 1) * channels_, 0.0f);
        // The row's end in whole cycles (rows do not in general end on a cycle;
        // the part of a cycle that straddles two rows goes to the later one).
        const auto row_end = static_cast<uint64_t>(std::ceil(static_cast<double>(row + 1) * slice_));
        const uint64_t stop = std::min(cycle, std::max(row_end, integrated_ + 1));
        const auto share = static_cast<float>(static_cast<double>(stop - integrated_) / slice_);
        float* r = &rows_[row * channels_];
        for (size_t c = 0; c < channels_; ++c) r[c] += light_[c] * share;
        integrated_ = stop;
    }
}

void TimelineSink::latch(const model::Latch& latch, int effect) {
    integrate_until(latch.time);
    display_.apply(latch);
    light_ = lights(display_, scaling_);
    if (effect != effect_) this->effect(latch.time, effect);
}

void TimelineSink::effect(uint64_t cycle, int effect) {
    if (effect == effect_) return;
    effect_ = effect;
    effects_.emplace_back(cycle, effect);
}

void TimelineSink::end(uint64_t cycle) {
    if (file_.committed()) return;
    integrate_until(cycle);
    if (rows() == 0) {  // a run of no length: one row of what is shown
        rows_.assign(light_.begin(), light_.end());
    } else {
        // The last row covers only part of a slice: its mean is over that part.
        const double covered = static_cast<double>(cycle) / slice_ - static_cast<double>(rows() - 1);
        if (covered > 0 && covered < 1)
            for (size_t c = 0; c < channels_; ++c)
                rows_[(rows() - 1) * channels_ + c] /= static_cast<float>(covered);
    }
    const size_t nrows = rows();
    const int drivers = display_.drivers();
    const int area_right = led_x(drivers - 1, kLedsPerDriver);
    Canvas img(area_right + kRight, kTop + static_cast<int>(nrows) + kBottom, palette::kBackground);

    for (int d = 0; d < drivers; ++d)
        img.draw_text(led_x(d, 0), 3, drivers > 1 ? "D" + std::to_string(d + 1) : "LEDS", palette::kDim);
    for (size_t r = 0; r < nrows; ++r)
        for (int d = 0; d < drivers; ++d)
            for (int led = 0; led < kLedsPerDriver; ++led) {
                const float* l = &rows_[r * channels_ + static_cast<size_t>(d * 48 + led * 3)];
                const Rgb c{encode_srgb(l[0]), encode_srgb(l[1]), encode_srgb(l[2])};
                img.fill_rect(led_x(d, led), row_y(r), kLedWidth - 1, 1, c);  // one dark column between LEDs
            }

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

    // Effect changes: a marker line at each, and a label naming the effect
    // that runs from there. Changes closer together than a label is high
    // (the selector passes through idle between two effects) share one
    // label: the effect that holds after the last of them.
    const int label_rows = kGlyphHeight + 3;
    for (size_t i = 0; i < effects_.size();) {
        const auto first_row = static_cast<size_t>(static_cast<double>(effects_[i].first) / slice_);
        size_t j = i;
        while (j + 1 < effects_.size() && static_cast<double>(effects_[j + 1].first) / slice_ <
                                              static_cast<double>(first_row + label_rows))
            ++j;
        for (size_t k = i; k <= j; ++k) {
            const auto row = static_cast<size_t>(static_cast<double>(effects_[k].first) / slice_);
            img.fill_rect(area_right + 2, row_y(std::min(row, nrows - 1)), kRight - 4, 1, palette::kMarker);
        }
        const int fx = effects_[j].second;
        const std::string label = fx > 0 ? "FX " + std::to_string(fx) : "IDLE";
        const int ty = std::min(row_y(std::min(first_row, nrows - 1)) + 2, img.height - kGlyphHeight);
        img.draw_text(area_right + 4, ty, label, palette::kMarker);
        i = j + 1;
    }

    if (!write_png(file_.get(), img)) {
        file_.discard();
        throw OutputError("cannot write '" + file_.path() + "': PNG encoder failed");
    }
    file_.commit();
}

}  // namespace sim::outputs
