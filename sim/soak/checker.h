// An independent checker of fxstrip's frame stream.
//
// It is fed three event streams of one run, each with its cycle:
//   - every latch of the link (model::Latch, as the driver model decoded it),
//   - every button interrupt the firmware took (the handler's entry; each one
//     is one press as the hardware counts it),
//   - every entry into an effect routine (1..13) and every return from one (0),
// plus the link's protocol faults. From these and the effects' rules alone
// (sim/checks/rules.h) it verifies:
//   - set-up: exactly two control frames with fxstrip's settings, then nothing
//     until the first effect;
//   - selection: each effect that starts is the one the interrupts counted so
//     far select (0, 1, .. 13, 0 ...), and an effect starts whenever the
//     selector holds 1..13 between runs (no run is skipped, none is invented);
//   - frames: the i-th latch of a run of effect k is frame i of effect k's
//     cycle, bit for bit; no frame is sent while no effect runs;
//   - pauses: each pause of the cycle lies between the frames it follows and
//     precedes (at least its length, at most its length plus the step's work);
//   - runs complete: a run that returns has sent its whole cycle;
//   - the link: no protocol fault, 769 bits per latch.
//
// The race window. The selector reads key_flag, compares it and calls the
// routine; an interrupt that lands after the read but before the routine's
// first instruction advances key_flag, yet the routine that starts is the
// one the read selected. So an effect entry at cycle E accepts the value the
// count gives with the last j interrupts left out, for the smallest j that
// matches, provided each of those j interrupts entered at or after
//   E - (kSelectorWindow + j * kHandlerSpan)
// and after the previous run returned (the read cannot be earlier): the
// selector's own path from the read to the routine's entry is at most
// kSelectorWindow cycles, and each handler that preempts it lengthens the
// window by at most kHandlerSpan. Those j interrupts still count for the next
// read. Nothing else is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "model/link.h"
#include "sim/checks/rules.h"

namespace sim::soak {

namespace rules = checks::rules;

// Cycles from the selector's read of key_flag to the first block of the effect
// routine it calls (a load, compare, table load and call: under 10
// instructions; the routine's first block is counted at its entry).
inline constexpr uint64_t kSelectorWindow = 64;
// Cycles one run of the button handler can add (entry to return, with its two
// platform calls: about 40 instructions).
inline constexpr uint64_t kHandlerSpan = 128;
// Cycles from the latch of the second control frame to the selector's first
// read (the rest of the frame routine and its return into the loop).
inline constexpr uint64_t kSetupTail = 256;
// Work of one step between two frames beyond its pause (setting 16 LEDs and
// the call overhead); far below the shortest pause (250,000 cycles).
inline constexpr uint64_t kStepWork = 100'000;

// The windows above as the checker uses them. The figures hold at zero wait
// states under either time model. Wait states lengthen every span: an
// instruction costs at least one cycle and waits for at most two words of
// flash and, per cycle it costs, one peripheral access, so a span at flash
// wait F and bus wait B is at most 1 + 2F + B times its length at none.
struct Windows {
    uint64_t selector = kSelectorWindow;
    uint64_t handler = kHandlerSpan;
    uint64_t setup_tail = kSetupTail;
    uint64_t step_work = kStepWork;
    // Every window `times` as long.
    Windows scaled(uint64_t times) const {
        return {selector * times, handler * times, setup_tail * times, step_work * times};
    }
    // The windows of a run at these wait states (both 0 under --timing one).
    static Windows at_wait_states(uint32_t flash_wait, uint32_t bus_wait) {
        return Windows{}.scaled(1 + 2 * uint64_t{flash_wait} + bus_wait);
    }
};

// Which part of the checks an error belongs to.
enum class ErrorKind : uint8_t {
    Frame,      // a frame differs from the rules, or a frame is extra / out of place
    Selection,  // the wrong effect started, or an effect did not start
    Truncated,  // a run returned before its cycle was complete
    Timing,     // a pause is missing, too short or too long
    Protocol,   // a link protocol fault or a malformed latch
    Setup,      // the start-up control frames are wrong
};
const char* to_string(ErrorKind kind);

struct Error {
    ErrorKind kind;
    uint64_t cycle;
    std::string what;
};

struct Totals {
    uint64_t frames_checked = 0;  // latches compared with the rules
    uint64_t interrupts = 0;      // counted presses
    uint64_t control_frames = 0;
    std::array<uint64_t, 14> runs{};  // completed runs by effect number
    std::array<uint64_t, 14> started{};
    uint64_t races = 0;                // entries that used the race window
    uint64_t cut_at_end = 0;           // a run still going when the stream ended
    std::array<uint64_t, 6> errors{};  // by ErrorKind
    uint64_t error_count() const;
    uint64_t count(ErrorKind k) const { return errors[static_cast<size_t>(k)]; }
};

class Checker {
public:
    explicit Checker(const Windows& windows = {});

    // Events, in any interleaving across the three streams; within one stream
    // in time order. They are checked in cycle order by process().
    void on_latch(const model::Latch& latch);
    void on_interrupt(uint64_t cycle);
    void on_effect(uint64_t cycle, int effect);  // 1..13 entry, 0 return
    void on_protocol_fault(const model::ProtocolFault& fault);

    // Check every buffered event at or before `cycle` (events after it must
    // not arrive later with a smaller cycle).
    void process(uint64_t cycle);
    // The stream ended at `cycle`: check what is left and the final state.
    void finish(uint64_t cycle);

    const Totals& totals() const { return totals_; }
    // The first errors (at most kKeptErrors); totals() counts all of them.
    const std::vector<Error>& errors() const { return errors_; }
    bool clean() const { return totals_.error_count() == 0; }
    int selector() const { return rules::advance(0, static_cast<int>(interrupts_ % 14)); }

    static constexpr size_t kKeptErrors = 32;

private:
    enum class Kind : uint8_t { Interrupt, Effect, Latch, Fault };
    struct Event {
        uint64_t cycle;
        Kind kind;
        int effect;
        size_t index;  // into latches_ / faults_
    };

    void handle(const Event& e);
    void latch(const model::Latch& l);
    void interrupt(uint64_t cycle);
    void entry(uint64_t cycle, int effect);
    void exit(uint64_t cycle);
    void check_deadline(uint64_t now);
    void error(ErrorKind kind, uint64_t cycle, std::string what);
    void arm_deadline(uint64_t from);

    std::deque<Event> interrupts_in_, effects_in_, latches_in_, faults_in_;
    std::deque<model::Latch> latch_store_;
    std::deque<model::ProtocolFault> fault_store_;

    // State.
    uint64_t interrupts_ = 0;
    std::deque<uint64_t> recent_irqs_;  // entry cycles of the latest interrupts
    bool setup_done_ = false;
    uint64_t setup_end_ = 0;  // cycle of the second control frame
    int running_ = 0;         // effect routine running, 0 none
    rules::Cycle cycle_;      // expected cycle of the running effect
    size_t frame_ = 0;        // frames of the running run so far
    uint64_t run_start_ = 0, last_latch_ = 0, last_exit_ = 0;
    uint64_t irqs_at_last_latch_ = 0;
    bool deadline_armed_ = false;
    uint64_t deadline_ = 0;  // an effect must start by then
    std::array<rules::Cycle, 14> cycles_;
    Windows w_;

    Totals totals_;
    std::vector<Error> errors_;
};

// The control frame fxstrip sends twice: LSDVLT 1, ESPWM 0, RFRESH 1, TMGRST 1,
// DSPRPT 1, global brightness 1, 1, 1, maximum current 3, 3, 3, dot correction
// 127 in every channel, and the driver's write code.
model::ControlFields expected_control();

}  // namespace sim::soak
