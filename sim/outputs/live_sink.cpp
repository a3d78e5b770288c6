#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "sim/outputs/sinks.h"

namespace sim {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::string hex(Rgb c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

std::string status(int effect, uint64_t cycle, double clock_hz) {
    char buf[64];
    const double s = static_cast<double>(cycle) / clock_hz;
    if (effect > 0)
        std::snprintf(buf, sizeof buf, "effect %2d  %9.3f s", effect, s);
    else
        std::snprintf(buf, sizeof buf, "idle       %9.3f s", s);
    return buf;
}

// "127x48" when all equal, else the values separated by spaces.
template <size_t N>
std::string values(const std::array<uint8_t, N>& a) {
    if (std::all_of(a.begin(), a.end(), [&](uint8_t v) { return v == a[0]; }))
        return std::to_string(a[0]) + "x" + std::to_string(N);
    std::string s;
    for (uint8_t v : a) s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

}  // namespace

void LiveSink::interrupt() noexcept { g_interrupted.store(true); }

LiveSink::LiveSink(const RunInfo& info, double speed, bool driver_scaling, std::FILE* out, bool terminal)
    : info_(info), speed_(speed), scaling_(driver_scaling), out_(out), terminal_(terminal), display_(info.drivers) {}

void LiveSink::begin(const RunInfo&) {
    start_ = Clock::now();
    started_ = true;
}

LiveSink::Clock::time_point LiveSink::real_time_of(uint64_t cycle) const {
    const double s = static_cast<double>(cycle) / info_.clock_hz / speed_;
    return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Holds the run back until `cycle` is due in real time, redrawing the status
// clock (and anything not yet drawn) on the way.
void LiveSink::wait_for(uint64_t cycle) {
    if (!started_) begin(info_);
    const Clock::time_point due = real_time_of(cycle);
    for (;;) {
        if (g_interrupted.load()) return;
        const Clock::time_point now = Clock::now();
        if (now >= due) return;
        if (now - last_draw_ >= kRedraw || dirty_) {
            // Emulated time shown: how far real time has come, at `speed`.
            const double s = std::chrono::duration<double>(now - start_).count() * speed_;
            const auto shown = static_cast<uint64_t>(std::max(0.0, s * info_.clock_hz));
            draw(std::clamp(shown, latest_cycle_, cycle));
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kRedraw));
    }
}

void LiveSink::draw(uint64_t cycle) {
    const std::vector<Rgb> colours = display_.colours(scaling_);
    std::string s;
    s.reserve(static_cast<size_t>(display_.drivers()) * (kLedsPerDriver * 22 + 40));
    if (drawn_ && display_.drivers() > 1) s += "\x1b[" + std::to_string(display_.drivers() - 1) + "A";
    if (!drawn_) s += "\x1b[?25l";  // hide the cursor while drawing in place
    for (int d = 0; d < display_.drivers(); ++d) {
        s += '\r';
        if (display_.drivers() > 1) s += "D" + std::to_string(d + 1) + " ";
        char cell[32];
        for (int led = 0; led < kLedsPerDriver; ++led) {
            const Rgb c = colours[static_cast<size_t>(d) * kLedsPerDriver + static_cast<size_t>(led)];
            std::snprintf(cell, sizeof cell, "\x1b[48;2;%d;%d;%dm  ", c.r, c.g, c.b);
            s += cell;
            s += "\x1b[0m";
            if (led != kLedsPerDriver - 1) s += ' ';
        }
        if (d == 0) s += "  " + status(effect_, cycle, info_.clock_hz);
        s += "\x1b[K";
        if (d != display_.drivers() - 1) s += '\n';
    }
    std::fwrite(s.data(), 1, s.size(), out_);
    std::fflush(out_);
    drawn_ = true;
    dirty_ = false;
    last_draw_ = Clock::now();
}

void LiveSink::text_line(const model::Latch& latch, int effect) {
    std::string s = "frame " + std::to_string(latch.index) + "  " + status(effect, latch.time, info_.clock_hz);
    const std::vector<Rgb> colours = display_.colours(scaling_);
    for (size_t d = 0; d < latch.drivers.size(); ++d) {
        const model::DriverFrame& f = latch.drivers[d];
        s += "  D" + std::to_string(d + 1) + " ";
        if (f.kind == model::FrameKind::Grayscale && d < static_cast<size_t>(display_.drivers())) {
            for (int led = 0; led < kLedsPerDriver; ++led)
                s += (led ? " " : "") + hex(colours[d * kLedsPerDriver + static_cast<size_t>(led)]);
        } else if (f.kind == model::FrameKind::Control) {
            const model::ControlFields& c = f.ctl;
            s += "control LSDVLT " + std::to_string(c.LSDVLT) + " ESPWM " + std::to_string(c.ESPWM) + " RFRESH " +
                 std::to_string(c.RFRESH) + " TMGRST " + std::to_string(c.TMGRST) + " DSPRPT " +
                 std::to_string(c.DSPRPT) + " BC " + values(c.BC) + " MC " + values(c.MC) + " DC " + values(c.DC);
        } else {
            s += "ignored";
        }
    }
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), out_);
}

void LiveSink::latch(const model::Latch& latch, int effect) {
    if (ended_) return;
    if (terminal_) wait_for(latch.time);
    display_.apply(latch);
    effect_ = effect;
    latest_cycle_ = std::max(latest_cycle_, latch.time);
    if (!terminal_) {
        text_line(latch, effect);
        return;
    }
    dirty_ = true;
    if (Clock::now() - last_draw_ >= kRedraw) draw(latch.time);
}

void LiveSink::effect(uint64_t cycle, int effect) {
    if (ended_ || effect == effect_) return;
    if (terminal_) wait_for(cycle);
    effect_ = effect;
    latest_cycle_ = std::max(latest_cycle_, cycle);
    if (!terminal_) {
        const std::string s = "effect " + std::to_string(effect) + " at cycle " + std::to_string(cycle) + "\n";
        std::fwrite(s.data(), 1, s.size(), out_);
        return;
    }
    dirty_ = true;
}

void LiveSink::end(uint64_t cycle) {
    if (ended_) return;
    ended_ = true;
    if (terminal_) {
        wait_for(cycle);  // the last picture stands for its time too
        draw(std::max(cycle, latest_cycle_));
        std::fputs("\x1b[?25h\n", out_);  // cursor back, and leave the picture standing
    }
    std::fflush(out_);
}

}  // namespace sim
