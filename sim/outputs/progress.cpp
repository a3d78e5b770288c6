// The progress line; see progress.h.
#include "sim/outputs/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace sim::outputs {

ProgressLine::ProgressLine(bool wanted) : on_(wanted && isatty(STDERR_FILENO) != 0) {}

void ProgressLine::show(double fraction, const std::string& text) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first line after construction or done() is drawn whatever the time, since shown_ is
    // false then.
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;  // ten lines a second
    show_now(fraction, text);
}

void ProgressLine::show_now(double fraction, const std::string& text) {
    if (!on_) return;
    last_ = std::chrono::steady_clock::now();
    // Shares above 1 are held at 100.0%. Both forms erase the line first, so a shorter text leaves
    // no rest of a longer one.
    if (fraction >= 0) {
        std::fprintf(stderr, "\r\033[K[%5.1f%%] %s", 100.0 * std::min(fraction, 1.0), text.c_str());
    } else {
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
    }
    std::fflush(stderr);
    shown_ = true;
}

// Repeated calls, such as the destructor's, write nothing once shown_ is false.
void ProgressLine::done() {
    if (shown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    shown_ = false;
}

}  // namespace sim::outputs
