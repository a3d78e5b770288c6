/*
 * Holds one run's interrupts, link faults, latches and effect changes against the effects' rules
 * and counts each deviation by kind. The on_ methods only queue; process() merges the queues by
 * cycle and handle() passes each event to the method for its kind. These share one state: set-up
 * until two good control frames, then idle or running an effect, with a deadline armed while an
 * effect is due. The caller feeds events, calls process() up to a cycle that no later event will
 * undercut, and calls finish() last.
 */
#include "sim/soak/checker.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

namespace sim::soak {

const char* to_string(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Frame: return "frame";
        case ErrorKind::Selection: return "selection";
        case ErrorKind::Truncated: return "truncated run";
        case ErrorKind::Timing: return "timing";
        case ErrorKind::Protocol: return "protocol";
        case ErrorKind::Setup: return "set-up";
    }
    return "?";
}

// The uint64_t{0} start value makes the sum run in 64 bits; a plain 0 would add up in int.
uint64_t Totals::error_count() const { return std::accumulate(errors.begin(), errors.end(), uint64_t{0}); }

model::ControlFields expected_control() { return rules::control_settings(rules::kFxstripBrightness); }

// The cycles are built once and indexed by effect number. Slot 0 stays empty because 0 means that
// no effect runs.
Checker::Checker(const Windows& windows) : w_(windows) {
    for (int k = 1; k <= rules::kEffects; ++k) cycles_[static_cast<size_t>(k)] = rules::effect_cycle(k);
}

// The latch itself waits in latch_store_ while the event carries only its time. handle() pairs the
// two by order, so both queues must be pushed and popped in step.
void Checker::on_latch(const model::Latch& latch) {
    latch_store_.push_back(latch);
    latches_in_.push_back(Event{latch.time, Kind::Latch, 0, 0});
}

void Checker::on_interrupt(uint64_t cycle) { interrupts_in_.push_back(Event{cycle, Kind::Interrupt, 0, 0}); }

void Checker::on_effect(uint64_t cycle, int effect) {
    effects_in_.push_back(Event{cycle, Kind::Effect, effect, 0});
}

void Checker::on_protocol_fault(const model::ProtocolFault& fault) {
    fault_store_.push_back(fault);
    faults_in_.push_back(Event{fault.time, Kind::Fault, 0, 0});
}

void Checker::process(uint64_t cycle) {
    // Merge the four streams in cycle order; on a tie an interrupt goes first
    // (its handler ran before the main thread's next block), then faults,
    // latches and effect changes.
    const std::array<std::deque<Event>*, 4> streams{&interrupts_in_, &faults_in_, &latches_in_, &effects_in_};
    for (;;) {
        std::deque<Event>* next = nullptr;
        for (std::deque<Event>* s : streams) {
            // The strict comparison leaves a tie with the stream listed first. With an interrupt
            // and a latch both at cycle 500, interrupts_ has already gone up when latch() works
            // out its slack.
            if (!s->empty() && s->front().cycle <= cycle &&
                (next == nullptr || s->front().cycle < next->front().cycle)) {
                next = s;
            }
        }
        if (next == nullptr) return;
        const Event e = next->front();
        next->pop_front();
        handle(e);
    }
}

void Checker::handle(const Event& e) {
    // Runs before the event is applied, since an entry disarms the deadline and would hide that it
    // came too late.
    check_deadline(e.cycle);
    switch (e.kind) {
        case Kind::Interrupt: interrupt(e.cycle); break;
        case Kind::Fault: {
            const model::ProtocolFault f = fault_store_.front();
            fault_store_.pop_front();
            error(ErrorKind::Protocol, f.time, f.describe());
            break;
        }
        case Kind::Latch: {
            const model::Latch l = std::move(latch_store_.front());
            latch_store_.pop_front();
            latch(l);
            break;
        }
        case Kind::Effect:
            if (e.effect == 0) {
                exit(e.cycle);
            } else {
                entry(e.cycle, e.effect);
            }
            break;
    }
}

// Each error is counted, but only the first kKeptErrors keep their text, so a run that fails at
// every frame doesn't fill the memory.
void Checker::error(ErrorKind kind, uint64_t cycle, std::string what) {
    ++totals_.errors[static_cast<size_t>(kind)];
    if (errors_.size() < kKeptErrors) errors_.push_back(Error{kind, cycle, std::move(what)});
}

void Checker::arm_deadline(uint64_t from) {
    deadline_armed_ = true;
    deadline_ = from + w_.selector;
}

void Checker::check_deadline(uint64_t now) {
    // A start exactly on the deadline is still in time. Disarming first reports a missed start
    // once, and the error carries the deadline's cycle rather than that of the event that revealed
    // it.
    if (deadline_armed_ && now > deadline_) {
        deadline_armed_ = false;
        error(ErrorKind::Selection, deadline_,
              "the selector holds " + std::to_string(selector()) + " but no effect started (deadline cycle " +
                  std::to_string(deadline_) + ")");
    }
}

void Checker::interrupt(uint64_t cycle) {
    ++interrupts_;
    ++totals_.interrupts;
    recent_irqs_.push_back(cycle);
    if (recent_irqs_.size() > 256) recent_irqs_.pop_front();
    // During set-up or a run a press only moves the count. latch() or exit() arms the deadline
    // once the selector can act on it.
    if (!setup_done_ || running_ != 0) return;
    // Idle between runs: the selector sees the new value at its next read.
    if (selector() == 0) {
        // The presses have come round to 0, which selects no effect, so none is due.
        deadline_armed_ = false;
    } else if (deadline_armed_) {
        // A start was already due; this handler run delays it by one more span.
        deadline_ += w_.handler;
    } else {
        deadline_armed_ = true;
        // With the default windows a press at cycle 1000 gives 1000 + 64 + 128 = 1192 as the
        // latest start.
        deadline_ = cycle + w_.selector + w_.handler;
    }
}

void Checker::entry(uint64_t cycle, int effect) {
    if (!setup_done_) {
        error(ErrorKind::Setup, cycle,
              "effect " + std::to_string(effect) + " started before the two control frames");
    }
    if (running_ != 0) {
        error(ErrorKind::Selection, cycle,
              "effect " + std::to_string(effect) + " entered while effect " + std::to_string(running_) +
                  " runs");
    }
    deadline_armed_ = false;
    // The value the selector read: the count now, or with the latest j
    // interrupts left out when they all fall in the race window.
    const uint64_t floor = std::max(last_exit_, setup_end_);
    bool matched = false;
    // j = 0 needs no window. The bound j <= interrupts_ keeps the subtraction below from wrapping.
    // With five presses counted and effect 4 starting, j = 0 gives 5 and j = 1 gives 4: a race, if
    // the fifth press is recent enough.
    for (uint64_t j = 0; j <= recent_irqs_.size() && j <= interrupts_; ++j) {
        if (j > 0) {
            const uint64_t t = recent_irqs_[recent_irqs_.size() - j];
            const uint64_t window = w_.selector + j * w_.handler;
            // With the default windows, an entry at 10000 and j = 1 the window is 192 cycles: an
            // interrupt at 9900 may be left out, one at 9800 may not.
            if (t <= floor || t + window < cycle) break;
        }
        if (rules::advance(0, static_cast<int>((interrupts_ - j) % 14)) == effect) {
            matched = true;
            if (j > 0) ++totals_.races;
            break;
        }
    }
    if (!matched) {
        error(ErrorKind::Selection, cycle,
              "effect " + std::to_string(effect) + " started but the " + std::to_string(interrupts_) +
                  " presses counted select " + std::to_string(selector()));
    }
    // running_ indexes the arrays by effect, so a number out of range counts as no run. A wrong
    // but valid effect is followed as itself, and its frames are checked against its own cycle.
    running_ = (effect >= 1 && effect <= rules::kEffects) ? effect : 0;
    if (running_ == 0) {
        error(ErrorKind::Selection, cycle, "effect number " + std::to_string(effect));
        return;
    }
    ++totals_.started[static_cast<size_t>(running_)];
    frame_ = 0;
    run_start_ = cycle;
    // The entry stands in for a previous latch, so the first frame's gap is measured from here.
    last_latch_ = cycle;
    irqs_at_last_latch_ = interrupts_;
}

void Checker::latch(const model::Latch& l) {
    if (l.bits != static_cast<uint64_t>(model::kFrameBits) || l.drivers.size() != 1) {
        error(ErrorKind::Protocol, l.time,
              "frame " + std::to_string(l.number()) + " latched after " + std::to_string(l.bits) + " bits");
    }
    // A latch of the wrong size is reported above and still compared, but without a driver there
    // is no frame to look at.
    if (l.drivers.empty()) return;
    const model::DriverFrame& d = l.drivers.front();
    if (!setup_done_) {
        if (d.kind != model::FrameKind::Control || d.ctl != expected_control()) {
            error(ErrorKind::Setup, l.time,
                  std::string("start-up frame ") + std::to_string(l.number()) + " is " +
                      model::to_string(d.kind) +
                      (d.kind == model::FrameKind::Control ? " with other settings"
                                                           : " instead of the control frame"));
            // A wrong start-up frame isn't counted, so set-up goes on until two right ones have
            // come.
            return;
        }
        if (++totals_.control_frames == 2) {
            setup_done_ = true;
            setup_end_ = l.time;
            last_exit_ = l.time;
            // Presses taken during set-up have already moved the selector, so an effect may be due
            // at once: by default within 256 + 64 = 320 cycles of this latch.
            if (selector() != 0) {
                deadline_armed_ = true;
                deadline_ = l.time + w_.setup_tail + w_.selector;
            }
        }
        return;
    }
    if (running_ == 0) {
        error(ErrorKind::Frame, l.time,
              std::string(model::to_string(d.kind)) + " frame " + std::to_string(l.number()) +
                  " sent while no effect runs");
        return;
    }
    ++totals_.frames_checked;
    const auto k = static_cast<size_t>(running_);
    const rules::Cycle& c = cycles_[k];
    const std::string where = "frame " + std::to_string(frame_ + 1) + " of effect " +
                              std::to_string(running_) + " (frame " + std::to_string(l.number()) +
                              " of the run)";
    if (frame_ >= c.frames.size()) {
        error(ErrorKind::Frame, l.time,
              where + ": the cycle has only " + std::to_string(c.frames.size()) + " frames");
    } else if (d.kind != model::FrameKind::Grayscale) {
        error(ErrorKind::Frame, l.time, where + " is a " + model::to_string(d.kind) + " frame");
    } else if (d.gs != c.frames[frame_]) {
        // The two frames are known to differ, so the scan stops at a channel without a bounds
        // check.
        size_t ch = 0;
        while (d.gs[ch] == c.frames[frame_][ch]) ++ch;
        error(ErrorKind::Frame, l.time,
              where + ": channel " + std::to_string(ch) + " is " + std::to_string(d.gs[ch]) +
                  ", the rules give " + std::to_string(c.frames[frame_][ch]));
    }
    // The pause that must separate the previous frame from this one.
    uint64_t pause = 0;
    // after_frame counts from 0: before the frame with index 3, the pauses after frame 2 are added
    // up. The first frame has no pause before it.
    if (frame_ > 0) {
        for (const rules::Pause& p : c.pauses) {
            if (p.after_frame == static_cast<int>(frame_) - 1) pause += p.cycles;
        }
    }
    // Measured to the start of this frame, so the time spent sending it doesn't count. A start
    // before the last latch gives 0 instead of wrapping round.
    const uint64_t gap = l.start_time >= last_latch_ ? l.start_time - last_latch_ : 0;
    // Handlers that ran since the last latch lengthen the gap. For a pause of 250,000 cycles and
    // two interrupts the default slack is 100,256, so gaps from 250,000 to 350,256 pass.
    const uint64_t slack = w_.step_work + (interrupts_ - irqs_at_last_latch_) * w_.handler;
    if (gap < pause || gap > pause + slack) {
        error(ErrorKind::Timing, l.time,
              where + ": " + std::to_string(gap) + " cycles after the previous frame, the rules give " +
                  std::to_string(pause) + " plus the step's work");
    }
    // Moves on after a mismatch too, so one bad frame doesn't shift the comparison of those that
    // follow.
    ++frame_;
    last_latch_ = l.time;
    irqs_at_last_latch_ = interrupts_;
}

void Checker::exit(uint64_t cycle) {
    if (running_ == 0) {
        error(ErrorKind::Selection, cycle, "an effect returned while none was running");
        return;
    }
    const auto k = static_cast<size_t>(running_);
    const rules::Cycle& c = cycles_[k];
    if (frame_ < c.frames.size()) {
        error(ErrorKind::Truncated, cycle,
              "effect " + std::to_string(running_) + " returned after " + std::to_string(frame_) +
                  " of its " + std::to_string(c.frames.size()) + " frames");
    } else {
        // The pause after the last frame has no next frame to end it, so it is measured up to the
        // return.
        uint64_t pause = 0;
        for (const rules::Pause& p : c.pauses) {
            if (p.after_frame == static_cast<int>(c.frames.size()) - 1) pause += p.cycles;
        }
        const uint64_t gap = cycle - last_latch_;
        const uint64_t slack = w_.step_work + (interrupts_ - irqs_at_last_latch_) * w_.handler;
        if (gap < pause || gap > pause + slack) {
            error(ErrorKind::Timing, cycle,
                  "effect " + std::to_string(running_) + " returned " + std::to_string(gap) +
                      " cycles after its last frame, the rules give " + std::to_string(pause));
        }
        // Complete means that enough frames were sent; a run with wrong frames or pauses counts
        // here as well.
        ++totals_.runs[k];
    }
    running_ = 0;
    last_exit_ = cycle;
    // Presses during the run decide what comes next: three of them during effect 1 make effect 4
    // due.
    if (selector() != 0) arm_deadline(cycle);
}

void Checker::finish(uint64_t cycle) {
    // Drains all the queues whatever their cycles. The deadline is then checked against the real
    // end, so a start still in time when the stream stops is no error.
    process(std::numeric_limits<uint64_t>::max());
    check_deadline(cycle);
    if (!setup_done_) {
        error(ErrorKind::Setup, cycle,
              "the stream ended after " + std::to_string(totals_.control_frames) + " control frames");
    }
    // A run cut off by the end is only counted, not reported as truncated.
    if (running_ != 0) ++totals_.cut_at_end;
}

}  // namespace sim::soak
