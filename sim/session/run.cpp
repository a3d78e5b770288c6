// The run to a stop option, and its progress line.
#include "sim/session/run.h"

#include <algorithm>
#include <cstdio>

namespace sim::session {

// Steps the emulator towards a stop option and puts into words why it ended. to_stop picks one of
// three loops, and each of them runs one slice, calls show, and then turns a pending cancel into
// Interrupted, so a request made by the hook between slices counts at once. The loops fill in the
// reason and the give-up flag; to_stop adds the stop itself afterwards, and stopped_by needs all
// of these to choose its words.
void Progress::show(double fraction, uint64_t cycles) const {
    // Called ahead of the early return, so pacing and key reading go on when no progress line is
    // shown.
    if (between_slices) between_slices(cycles);
    if (line == nullptr || !line->on()) return;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms emulated", static_cast<double>(cycles) * 1000.0 / clock_hz);
    line->show(fraction, text);
}

std::string Outcome::stopped_by() const {
    if (!by.empty()) return by;
    if (gave_up) {
        return "by no frame for " + std::to_string(static_cast<int>(kSilenceSeconds)) +
               " s (the frame count was not reached)";
    }
    // The two effects_once cases stand before the general Cycle ones: an effects run that gave up
    // also ends with Cycle and would otherwise be worded as the default 1000 ms.
    if (reason == core::StopReason::Condition && effects_once) return "by the end of the 13th effect";
    if (reason == core::StopReason::Cycle && effects_once) {
        return "by no effect starting in " + std::to_string(kNoEffectLimit) + " cycles";
    }
    if (reason == core::StopReason::Interrupted) return "by Ctrl-C";
    if (reason == core::StopReason::Latches && stop.frames) {
        return "after " + std::to_string(*stop.frames) + (*stop.frames == 1 ? " frame" : " frames");
    }
    if (reason == core::StopReason::Cycle && stop.cycle) return "at cycle " + std::to_string(*stop.cycle);
    if (reason == core::StopReason::Cycle) {
        char ms[40];
        // %.10g drops trailing zeros: 20000.0 prints as 20000 and 0.5 as 0.5.
        std::snprintf(ms, sizeof ms, "%.10g", stop.ms ? *stop.ms : 1000.0);
        return std::string("at ") + ms + " ms" + (stop.ms ? "" : " (no stop option: the default)");
    }
    return std::string("by ") + to_string(reason);
}

namespace {

bool cancelled(const core::Cancel* cancel) { return cancel != nullptr && cancel->requested(); }

Outcome effects_once(core::Emulator& emu, const effects::Tracker& effects, uint64_t slice,
                     const Presser& press, const Progress& progress, const core::Cancel* cancel) {
    // Press during each effect's cycle: the selector reads the next value
    // when the cycle ends. The press during effect 13 returns it to idle.
    Outcome out;
    out.effects_once = true;
    press.after_frame(2);  // after the two control frames
    size_t pressed = 0;
    for (;;) {
        const size_t runs = effects.runs().size();
        // One press for each rise in the number of runs; effect_change below ends the slice when
        // an effect changes, so the press falls early in the new effect.
        if (runs > pressed) {
            press.at_cycle(emu.cycles());
            pressed = runs;
        }
        // Tested after the press above, so the last effect gets its press first and the loop then
        // goes on until that effect is finished.
        if (runs >= static_cast<size_t>(effects::kCount) && effects.runs().back().finished) {
            out.reason = core::StopReason::Condition;
            break;
        }
        core::Until u;
        u.cycle = emu.cycles() + slice;
        u.effect_change = true;
        out.reason = emu.run(u);
        progress.show(static_cast<double>(effects.runs().size()) / effects::kCount, emu.cycles());
        if (cancelled(cancel)) out.reason = core::StopReason::Interrupted;
        if (out.reason == core::StopReason::Fault || out.reason == core::StopReason::Interrupted) break;
        // The reason stays Cycle here, which stop_reached() and stopped_by() read as effects that
        // did not start.
        if (effects.runs().empty() && emu.cycles() > kNoEffectLimit) break;  // idle image
    }
    return out;
}

Outcome frames(core::Emulator& emu, uint64_t count, uint64_t slice, double clock_hz, const Progress& progress,
               const core::Cancel* cancel) {
    // An image that has stopped sending (quadchain after its three frames,
    // fxstrip while idle) never reaches the count: give up after a silence.
    Outcome out;
    // At 3 MHz this is 60 * 3,000,000 = 180,000,000 cycles.
    const auto silence = static_cast<uint64_t>(kSilenceSeconds * clock_hz);
    uint64_t last_frames = emu.latches(), last_change = emu.cycles();
    for (;;) {
        core::Until u;
        u.cycle = emu.cycles() + slice;
        u.latches = count;
        out.reason = emu.run(u);
        // The max keeps a count of 0 from dividing by zero.
        progress.show(static_cast<double>(emu.latches()) / static_cast<double>(std::max<uint64_t>(count, 1)),
                      emu.cycles());
        if (cancelled(cancel)) out.reason = core::StopReason::Interrupted;
        // Cycle only says that the slice ran out; the count reached, a fault or a cancel all leave
        // here.
        if (out.reason != core::StopReason::Cycle) break;
        // A new frame is dated at the end of its slice, so giving up can come up to about a slice
        // late.
        if (emu.latches() != last_frames) {
            last_frames = emu.latches();
            last_change = emu.cycles();
        } else if (emu.cycles() - last_change >= silence) {
            out.gave_up = true;
            break;
        }
    }
    return out;
}

Outcome cycles(core::Emulator& emu, uint64_t end, uint64_t slice, const Progress& progress,
               const core::Cancel* cancel) {
    Outcome out;
    for (;;) {
        // The last slice is cut to the end: from cycle 0 with slices of 150,000 and an end of
        // 400,000, the bounds are 150,000, 300,000 and 400,000.
        out.reason = emu.run_until_cycle(std::min(end, emu.cycles() + slice));
        progress.show(static_cast<double>(emu.cycles()) / static_cast<double>(std::max<uint64_t>(end, 1)),
                      emu.cycles());
        if (cancelled(cancel)) out.reason = core::StopReason::Interrupted;
        if (out.reason != core::StopReason::Cycle || emu.cycles() >= end) break;
    }
    return out;
}

}  // namespace

Outcome to_stop(core::Emulator& emu, const effects::Tracker& effects, const Stop& stop, double clock_hz,
                const Presser& press, const Progress& progress, const core::Cancel* cancel) {
    // It must not truncate to 0, or the loops would stand still; that needs a clock of at least 20
    // Hz. At 3 MHz it is 150,000 cycles.
    const auto slice = static_cast<uint64_t>(clock_hz / 20);  // 50 ms of emulated time
    Outcome out;
    if (stop.effects_once) {
        out = effects_once(emu, effects, slice, press, progress, cancel);
    } else if (stop.frames) {
        out = frames(emu, *stop.frames, slice, clock_hz, progress, cancel);
    } else {
        // 20 ms at 3 MHz gives 20 * 3,000,000 / 1000 = 60,000 cycles. This is an absolute cycle,
        // not a length counted from where the emulator stands.
        const uint64_t end = stop.cycle
                                 ? *stop.cycle
                                 : static_cast<uint64_t>((stop.ms ? *stop.ms : 1000.0) * clock_hz / 1000.0);
        out = cycles(emu, end, slice, progress, cancel);
    }
    if (progress.line != nullptr) progress.line->done();
    out.stop = stop;
    return out;
}

}  // namespace sim::session
