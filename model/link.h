// The link observer: watches port 3's output byte (pin 5 data, pin 6 shift
// clock, pin 7 latch) and models a chain of N LED drivers of 769-bit shift
// registers. A rising shift-clock edge shifts the data level in at driver 1;
// the bit pushed out of driver k enters driver k + 1. A rising latch edge makes
// every driver look at its own 769 bits: select bit 0 takes a grayscale frame,
// select bit 1 with the right write code takes the control data, anything else
// is ignored. Every latch and every protocol fault is reported.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/link_timing.h"

namespace model {

inline constexpr int kFrameBits = 769;
// The write code the driver demands in frame bits 767..760 of a control frame.
inline constexpr uint8_t kDriverWriteCode = 0x96;

inline constexpr uint8_t kLineData = 0x20;
inline constexpr uint8_t kLineClock = 0x40;
inline constexpr uint8_t kLineLatch = 0x80;

enum class FrameKind : uint8_t { Grayscale, Control, Ignored };
const char* to_string(FrameKind kind);

struct ControlFields {
    bool LSDVLT = false, ESPWM = false, RFRESH = false, TMGRST = false, DSPRPT = false;
    std::array<uint8_t, 3> BC{};   // 7 bits each
    std::array<uint8_t, 3> MC{};   // 3 bits each
    std::array<uint8_t, 48> DC{};  // 7 bits each
    uint8_t write_code = 0;        // frame bits 767..760 as received
    bool operator==(const ControlFields&) const = default;
};

// One driver's view of a latch. bits[k] is frame bit k (768 = select bit).
struct DriverFrame {
    FrameKind kind = FrameKind::Ignored;
    std::bitset<kFrameBits> bits;
    std::array<uint16_t, 48> gs{};  // decoded when kind == Grayscale
    ControlFields ctl;              // decoded when kind == Control
};

// One driver's 769 bits as the driver decodes them at a latch: select bit
// 0 a grayscale frame, select bit 1 with the write code the control data,
// anything else ignored.
DriverFrame decode_frame(const std::bitset<kFrameBits>& bits);

struct Latch {
    uint64_t index;                    // 0 for the first latch of the run
    uint64_t time;                     // rising edge of the latch line
    uint64_t start_time;               // first rising clock edge of this frame (== time if none)
    uint64_t bits;                     // rising clock edges since the previous latch
    std::vector<DriverFrame> drivers;  // [0] is driver 1 (nearest the controller)

    // The number every output gives the frame: frame N is the N-th latch of the
    // run, so the first frame is 1 and the count of frames so far is the number
    // of the newest one.
    uint64_t number() const { return index + 1; }
};

enum class ProtocolFaultKind : uint8_t {
    DataChangedWhileClockLow,  // mid-frame: the data line moved while the clock was low
    LatchWhileClockHigh,       // the latch rose while the shift clock was high
    BitCount,                  // bits since the previous latch != 769 * drivers
    // Seen only in recordings of a real link (the capture decoder reports them):
    Glitch,          // a clock or latch pulse shorter than two sample periods
    UndefinedLevel,  // a line at x or z at a clock or latch edge
};
const char* to_string(ProtocolFaultKind kind);

struct ProtocolFault {
    uint64_t time;
    ProtocolFaultKind kind;
    uint64_t detail;   // BitCount: the count seen; Glitch: the width in ns; otherwise the bit count so far
    uint8_t line = 0;  // Glitch, UndefinedLevel: the line concerned (kLineData, kLineClock, kLineLatch)
    std::string describe() const;
};

// What each driver currently shows: the last grayscale and control data it took.
struct DriverState {
    std::array<uint16_t, 48> gs{};
    ControlFields ctl;
    bool has_gs = false, has_ctl = false;
};

class LinkObserver {
public:
    explicit LinkObserver(int drivers = 1);

    int drivers() const { return drivers_; }
    // Feed every new value of port 3's output byte, with the time it was written.
    // The common step (a clock or data edge that shifts or waits, nobody
    // listening to lines) is inline; latches, faults, timing and listeners
    // take change().
    void on_out(uint8_t out, uint64_t time) {
        const uint8_t now = out & (kLineData | kLineClock | kLineLatch);
        const uint8_t changed = now ^ lines_;
        if (changed == 0) return;
        const bool data_fault =
            (changed & kLineData) != 0 && (lines_ & kLineClock) == 0 && bits_since_latch_ > 0;
        if ((changed & kLineLatch) != 0 || data_fault || measure_timing_ || on_lines) {
            change(now, time);
            return;
        }
        lines_ = now;
        ++line_changes_;
        last_change_ = time;
        if ((changed & now & kLineClock) != 0) shift_in((now & kLineData) != 0, time);
    }
    // The levels a recording starts from, taken without an edge (before the
    // first on_out).
    void start_from(uint8_t lines) { lines_ = lines & (kLineData | kLineClock | kLineLatch); }

    const std::vector<Latch>& latches() const { return latches_; }
    const std::vector<ProtocolFault>& faults() const { return faults_; }
    const std::vector<DriverState>& shown() const { return shown_; }
    uint8_t lines() const { return lines_; }
    uint64_t rising_edges() const { return rising_edges_; }  // whole run
    uint64_t bits_since_latch() const { return bits_since_latch_; }
    uint64_t line_changes() const { return line_changes_; }
    uint64_t latch_count() const { return latch_count_; }  // whole run, kept or not
    uint64_t last_change_time() const { return last_change_; }

    // Widths, set-up and hold of every bit step and latch (set minimums to check before feeding).
    // Measured unless switched off; switch it on or off before the first change.
    void measure_timing(bool on) { measure_timing_ = on; }
    bool measures_timing() const { return measure_timing_; }
    LinkTiming& timing() { return timing_; }
    const LinkTiming& timing() const { return timing_; }

    // Keep only the newest `n` latches in latches() (0 keeps all); the index and
    // callbacks still see every one. Long emulator runs use this.
    void keep_latches(size_t n) { keep_ = n; }
    // Keep only the first `n` faults in faults() (0 keeps all); on_fault still
    // sees every one. A recording of any length stays bounded so.
    void keep_faults(size_t n) { keep_faults_ = n; }

    // Frame stream: outputs subscribe here instead of touching the observer.
    std::function<void(const Latch&)> on_latch;
    std::function<void(const ProtocolFault&)> on_fault;
    std::function<void(uint64_t time, uint8_t lines)> on_lines;  // every change

private:
    void change(uint8_t now, uint64_t time);
    void shift_in(bool bit, uint64_t time) {
        chain_[head_] = bit ? 1 : 0;
        if (++head_ == chain_.size()) head_ = 0;
        ++rising_edges_;
        if (bits_since_latch_ == 0) frame_start_ = time;
        ++bits_since_latch_;
    }

    int drivers_;
    uint8_t lines_ = 0;
    std::vector<uint8_t> chain_;  // ring of the last 769 * N bits shifted
    size_t head_ = 0;             // next write position in chain_
    uint64_t rising_edges_ = 0, bits_since_latch_ = 0, line_changes_ = 0;
    uint64_t last_change_ = 0, frame_start_ = 0, latch_count_ = 0;
    size_t keep_ = 0, keep_faults_ = 0;
    bool measure_timing_ = true;
    std::vector<Latch> latches_;
    std::vector<ProtocolFault> faults_;
    std::vector<DriverState> shown_;
    LinkTiming timing_;
};

}  // namespace model
