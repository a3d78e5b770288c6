// The live view in the terminal, with its keys; see sinks.h.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sim/outputs/sinks.h"

namespace sim::outputs {

namespace {

// Lock-free means that reading or exchanging these flags never waits on a mutex.
static_assert(std::atomic<bool>::is_always_lock_free);

// The terminal's settings before the view changed them, for the exit paths
// that skip destructors (std::exit).
termios g_saved{};
// True only while the terminal runs on the view's settings. It is set after g_saved is filled and
// the new settings are applied, so a reader that finds it true can use g_saved.
std::atomic<bool> g_raw{false};

// Both ~RawTerminal() and the exit handler come here. exchange() lets just the first of them act,
// so a later call does not write old settings over a terminal already put back.
void restore_terminal() {
    if (g_raw.exchange(false)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        std::fputs("\x1b[?25h", stdout);  // the cursor, should the view have hidden it
        std::fflush(stdout);
    }
}

extern "C" void restore_at_exit() { restore_terminal(); }

std::string hex(Rgb c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// Both forms put 11 characters before the time (for effects up to 99), so the clock keeps its
// column. At 3 MHz, cycle 4500000 reads "1.500 s".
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

std::string speed_text(double speed) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%gx", speed);
    return buf;
}

// Columns of the terminal, so that a status line never wraps (which would
// spoil the redraw in place).
size_t columns(std::FILE* out) {
    // A reported width of 0 also gives 80, which keeps columns(out_) - 1 in draw() from wrapping
    // round below zero.
    winsize w{};
    if (ioctl(fileno(out), TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 80;
}

constexpr const char* kKeys = "space press  b bounce  p pause  +/- speed  q quit";

}  // namespace

// Standard input without line editing or echo, for single keys.
struct RawTerminal {
    RawTerminal() {
        if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
        termios raw = g_saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // Ctrl-C still signals
        // With line editing off, VMIN 0 and VTIME 0 make read() return at once even when no key is
        // waiting. read_keys() runs inside the pacing loop and would stall it otherwise.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // The static local registers the handler once per process, and before the settings change,
        // so a std::exit right after the change still restores them.
        static const bool registered = std::atexit(restore_at_exit) == 0;
        static_cast<void>(registered);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_raw.store(true);
    }
    ~RawTerminal() { restore_terminal(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
};

LiveSink::LiveSink(const core::RunInfo& info, double speed, bool driver_scaling, std::FILE* out,
                   bool terminal)
    : info_(info),
      scaling_(driver_scaling),
      out_(out),
      terminal_(terminal),
      display_(info.drivers),
      pacer_(info.clock_hz, speed) {}

// Defined here because deleting raw_ needs the complete RawTerminal, which the header only
// declares.
LiveSink::~LiveSink() = default;

// Controls may come before begin(), which then switches the keys on itself, or during the run.
// Without the !raw_ test a second RawTerminal would save the already changed settings in g_saved.
// Keys need a press function, since read_keys() calls it unchecked.
void LiveSink::set_controls(LiveControls controls) {
    controls_ = std::move(controls);
    if (started_ && !ended_ && !raw_ && controls_.press && can_read_keys())
        raw_ = std::make_unique<RawTerminal>();
}

bool LiveSink::can_read_keys() const {
    return terminal_ && isatty(STDIN_FILENO) == 1 && isatty(fileno(out_)) == 1;
}

// Cycle 0 becomes due now. wait_for() calls this too if the run has not, and a second call must
// not restart the clock.
void LiveSink::begin(const core::RunInfo&) {
    if (started_) return;
    pacer_.start(0, Clock::now());
    started_ = true;
    if (controls_.press && can_read_keys()) raw_ = std::make_unique<RawTerminal>();
}

void LiveSink::read_keys(Clock::time_point now) {
    if (!raw_) return;
    char keys[16];
    // Takes up to 16 waiting keys; more are left for the next round. n is 0 without a key and -1
    // on an error, and the loop then does nothing.
    const ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
    for (ssize_t i = 0; i < n; ++i) {
        switch (keys[i]) {
            case ' ': controls_.press(); break;
            case 'b':
            case 'B':
                if (controls_.bounce) controls_.bounce();
                break;
            case 'p':
            case 'P':
                if (pacer_.paused()) {
                    pacer_.resume(now);
                } else {
                    pacer_.pause(now);
                }
                break;
            case '+':
            case '=': pacer_.set_speed(Pacer::faster(pacer_.speed()), now); break;
            case '-':
            case '_': pacer_.set_speed(Pacer::slower(pacer_.speed()), now); break;
            case 'q':
            case 'Q':
                quit_.store(true);
                if (controls_.quit) controls_.quit();
                break;
            // Goes straight to the next key, past dirty_ below: an unknown key causes no redraw.
            default: continue;
        }
        dirty_ = true;
    }
}

// Holds the run back until `cycle` is due in real time, reading keys and
// redrawing the status clock (and anything not yet drawn) on the way.
void LiveSink::wait_for(uint64_t cycle) {
    if (!started_) begin(info_);
    for (;;) {
        if (cancelled() || quit_.load()) return;
        const Clock::time_point now = Clock::now();
        read_keys(now);
        if (cancelled() || quit_.load()) return;
        // Worked out afresh each round, after the keys, since a pause or a new speed moves it. For
        // a cycle not yet reached it is time_point::max() while paused, so the loop runs on until
        // a resume, a quit or a cancel.
        const Clock::time_point due = pacer_.due(cycle);
        if (now >= due) return;
        // A change is drawn at once, the clock alone every 33 ms. std::clamp needs latest_cycle_
        // <= cycle, so events have to arrive in time order.
        if (now - last_draw_ >= kRedraw || dirty_) {
            // Emulated time shown: how far real time has come, at the speed.
            draw(std::clamp(pacer_.reached(now), latest_cycle_, cycle));
        }
        const auto wait = std::min<Clock::duration>(due - now, kRedraw);
        if (raw_) {
            // poll() counts whole milliseconds: a wait of 0.4 ms is cut to 0, which would make the
            // loop spin, so it is raised to 1.
            pollfd in{STDIN_FILENO, POLLIN, 0};
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
            ::poll(&in, 1, static_cast<int>(std::max<long long>(ms, 1)));  // a key wakes it early
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
}

void LiveSink::pace(uint64_t cycle) {
    if (ended_ || !terminal_) return;
    wait_for(cycle);
}

std::string LiveSink::status_line(uint64_t cycle) const {
    std::string s = status(effect_, cycle, info_.clock_hz);
    // Position 9 is just after "effect " and the two-wide number: "effect  3" becomes "effect  3
    // NAME". This holds for numbers up to 99.
    if (effect_ > 0 && controls_.routine) s.insert(9, " " + controls_.routine(effect_));
    std::string flag = "-";
    if (controls_.key_flag) {
        if (auto k = controls_.key_flag()) flag = std::to_string(*k);
    }
    s += "  key_flag " + flag + "  speed " + speed_text(pacer_.speed());
    if (pacer_.paused()) s += "  PAUSED";
    return s;
}

void LiveSink::draw(uint64_t cycle) {
    const std::vector<Rgb> colours = display_.colours(scaling_);
    const int lines = display_.drivers() + (raw_ ? 2 : 1);  // the drivers, the status, the keys
    const size_t width = columns(out_) - 1;
    std::string s;
    s.reserve(static_cast<size_t>(display_.drivers()) * (kLedsPerDriver * 22 + 40) + 2 * width);
    // A drawing ends without a line end, so the cursor rests on its last line and the next one
    // climbs lines - 1. Two drivers with the keys shown make 4 lines, so 3 up.
    if (drawn_) s += "\x1b[" + std::to_string(lines - 1) + "A";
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
        s += "\x1b[K\n";
    }
    // Cut to the width before the erase code is added, so the cut cannot drop that code.
    s += '\r' + status_line(cycle).substr(0, width) + "\x1b[K";
    if (raw_) s += "\n\r" + std::string(kKeys).substr(0, width) + "\x1b[K";
    std::fwrite(s.data(), 1, s.size(), out_);
    std::fflush(out_);
    drawn_ = true;
    dirty_ = false;
    last_draw_ = Clock::now();
}

void LiveSink::text_line(const model::Latch& latch, int effect) {
    std::string s =
        "frame " + std::to_string(latch.number()) + "  " + status(effect, latch.time, info_.clock_hz);
    const std::vector<Rgb> colours = display_.colours(scaling_);
    for (size_t d = 0; d < latch.drivers.size(); ++d) {
        const model::DriverFrame& f = latch.drivers[d];
        s += "  D" + std::to_string(d + 1) + " ";
        // latch() has already applied this latch to display_, so the colours are the new ones. A
        // grayscale frame past the drivers display_ holds has no colours to index and is written
        // as "ignored".
        if (f.kind == model::FrameKind::Grayscale && d < static_cast<size_t>(display_.drivers())) {
            for (int led = 0; led < kLedsPerDriver; ++led)
                s += (led ? " " : "") + hex(colours[d * kLedsPerDriver + static_cast<size_t>(led)]);
        } else if (f.kind == model::FrameKind::Control) {
            const model::ControlFields& c = f.ctl;
            s += "control LSDVLT " + std::to_string(c.LSDVLT) + " ESPWM " + std::to_string(c.ESPWM) +
                 " RFRESH " + std::to_string(c.RFRESH) + " TMGRST " + std::to_string(c.TMGRST) + " DSPRPT " +
                 std::to_string(c.DSPRPT) + " BC " + values(c.BC) + " MC " + values(c.MC) + " DC " +
                 values(c.DC);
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
    // Applied only after the wait: until the latch is due, redraws still show the picture before
    // it.
    display_.apply(latch);
    effect_ = effect;
    latest_cycle_ = std::max(latest_cycle_, latch.time);
    if (!terminal_) {
        text_line(latch, effect);
        return;
    }
    dirty_ = true;
    // Within 33 ms of the last drawing nothing is drawn here; dirty_ stays set and a later draw
    // shows the newest state.
    if (Clock::now() - last_draw_ >= kRedraw) draw(latch.time);
}

void LiveSink::effect(uint64_t cycle, int effect) {
    // latch() sets effect_ too, so a change it has already brought is not reported again here.
    if (ended_ || effect == effect_) return;
    if (terminal_) wait_for(cycle);
    effect_ = effect;
    latest_cycle_ = std::max(latest_cycle_, cycle);
    if (!terminal_) {
        const std::string s =
            "effect " + std::to_string(effect) + " at cycle " + std::to_string(cycle) + "\n";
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
    // Comes after draw(), which counts the key line by raw_ and would climb one line too few
    // without it.
    raw_.reset();  // the terminal as it was
}

}  // namespace sim::outputs
