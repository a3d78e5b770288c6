// The link observer and the driver chain it models.
#include "model/link.h"

namespace model {

const char* to_string(FrameKind kind) {
    switch (kind) {
        case FrameKind::Grayscale: return "grayscale";
        case FrameKind::Control: return "control";
        case FrameKind::Ignored: return "ignored";
    }
    return "?";
}

const char* to_string(ProtocolFaultKind kind) {
    switch (kind) {
        case ProtocolFaultKind::DataChangedWhileClockLow: return "data changed while the clock was low";
        case ProtocolFaultKind::LatchWhileClockHigh: return "latch while the clock was high";
        case ProtocolFaultKind::BitCount: return "wrong bit count at a latch";
        case ProtocolFaultKind::Glitch: return "glitch shorter than two sample periods";
        case ProtocolFaultKind::UndefinedLevel: return "undefined level (x or z) at an edge";
    }
    return "?";
}

std::string ProtocolFault::describe() const {
    std::string s = "cycle " + std::to_string(time) + ": ";
    const char* name = line == kLineData    ? "data"
                       : line == kLineClock ? "sclk"
                       : line == kLineLatch ? "latch"
                                            : "";
    if (*name != 0) s += std::string(name) + " ";
    s += to_string(kind);
    // The unit of `detail` depends on the kind: the bits counted at the latch, nanoseconds for a
    // glitch, otherwise the bits shifted since the last latch.
    switch (kind) {
        case ProtocolFaultKind::BitCount: s += " (" + std::to_string(detail) + " bits)"; break;
        case ProtocolFaultKind::Glitch: s += " (" + std::to_string(detail) + " ns)"; break;
        default: s += " (after " + std::to_string(detail) + " bits)"; break;
    }
    return s;
}

DriverFrame decode_frame(const std::bitset<kFrameBits>& bits) {
    DriverFrame f;
    f.bits = bits;
    // Reads `width` bits from index `low` up, the highest index being the most significant. For
    // field(345, 7), bit 351 weighs 64 and bit 345 weighs 1.
    auto field = [&](int low, int width) {
        unsigned v = 0;
        for (int b = width - 1; b >= 0; --b) {
            v = (v << 1) | (bits[static_cast<size_t>(low) + static_cast<size_t>(b)] ? 1u : 0u);
        }
        return v;
    };
    // Bit 768 is the first one shifted of a 769-bit frame and selects its kind. When it is 0,
    // channel i lies in bits 16i to 16i + 15, so channel 47 fills 752 to 767.
    if (!bits[768]) {
        f.kind = FrameKind::Grayscale;
        for (int i = 0; i < 48; ++i) {
            f.gs[static_cast<size_t>(i)] = static_cast<uint16_t>(field(16 * i, 16));
        }
        return f;
    }
    f.ctl.write_code = static_cast<uint8_t>(field(760, 8));
    // Any other code leaves the remaining control fields undecoded; the code itself stays in the
    // frame for inspection.
    if (f.ctl.write_code != kDriverWriteCode) {
        f.kind = FrameKind::Ignored;
        return f;
    }
    f.kind = FrameKind::Control;
    f.ctl.LSDVLT = bits[370];
    f.ctl.ESPWM = bits[369];
    f.ctl.RFRESH = bits[368];
    f.ctl.TMGRST = bits[367];
    f.ctl.DSPRPT = bits[366];
    // The fields lie back to back: dot correction in bits 0 to 335, maximum current in 336 to 344,
    // brightness in 345 to 365, then the five function bits up to 370.
    for (int i = 0; i < 3; ++i) {
        f.ctl.BC[static_cast<size_t>(i)] = static_cast<uint8_t>(field(345 + 7 * i, 7));
        f.ctl.MC[static_cast<size_t>(i)] = static_cast<uint8_t>(field(336 + 3 * i, 3));
    }
    for (int i = 0; i < 48; ++i) {
        f.ctl.DC[static_cast<size_t>(i)] = static_cast<uint8_t>(field(7 * i, 7));
    }
    return f;
}

// One chain element per bit, 769 for each driver, all zero at first. A latch before any shift
// therefore decodes as a grayscale frame of zeros.
LinkObserver::LinkObserver(int drivers)
    : drivers_(drivers),
      chain_(static_cast<size_t>(kFrameBits) * static_cast<size_t>(drivers), 0),
      shown_(static_cast<size_t>(drivers)) {}

// Compares the new levels with the previous ones, so one call may carry edges on several lines.
// The order below settles how they combine: data check, shift, then latch.
void LinkObserver::change(uint8_t now, uint64_t time) {
    const uint8_t before = lines_;
    lines_ = now;
    ++line_changes_;
    last_change_ = time;
    if (measure_timing_) timing_.on_lines(time, now);
    if (on_lines) {
        on_lines(time, now);
    }

    const bool clock_was_low = (before & kLineClock) == 0;
    const bool clock_high = (now & kLineClock) != 0;
    const bool data_high = (now & kLineData) != 0;

    auto fault = [&](ProtocolFaultKind kind, uint64_t detail) {
        ProtocolFault f{time, kind, detail};
        // A limit of 0 keeps every fault; otherwise the earliest ones are kept and later ones are
        // dropped. The callback hears of each fault either way.
        if (keep_faults_ == 0 || faults_.size() < keep_faults_) faults_.push_back(f);
        if (on_fault) {
            on_fault(f);
        }
    };

    // The clock level before the change counts, so data moving together with a falling clock is
    // accepted, but together with a rising clock it is a fault. Changes before a frame's first bit
    // are ignored.
    if (((before ^ now) & kLineData) != 0 && clock_was_low && bits_since_latch_ > 0) {
        fault(ProtocolFaultKind::DataChangedWhileClockLow, bits_since_latch_);
    }

    // Shifting comes before the latch test, so a bit clocked in by the same change is part of the
    // latched frame.
    if (clock_was_low && clock_high) shift_in(data_high, time);

    if ((before & kLineLatch) == 0 && (now & kLineLatch) != 0) {
        if (clock_high) {
            fault(ProtocolFaultKind::LatchWhileClockHigh, bits_since_latch_);
        }
        // Two drivers need 1538 bits. A wrong count is only reported; the latch is still decoded
        // and stored.
        const uint64_t expected = static_cast<uint64_t>(kFrameBits) * static_cast<uint64_t>(drivers_);
        if (bits_since_latch_ != expected) {
            fault(ProtocolFaultKind::BitCount, bits_since_latch_);
        }
        Latch l;
        l.index = latch_count_++;
        l.time = time;
        // With no bits since the last latch, frame_start_ would belong to an earlier frame, so the
        // latch's own time is used.
        l.start_time = bits_since_latch_ > 0 ? frame_start_ : time;
        l.bits = bits_since_latch_;
        l.drivers.reserve(static_cast<size_t>(drivers_));
        const size_t n = chain_.size();
        for (int d = 0; d < drivers_; ++d) {
            // Driver d + 1 holds the bits shifted d * 769 .. d * 769 + 768 steps ago;
            // its frame bit 0 is the most recent of them.
            std::bitset<kFrameBits> bits;
            for (size_t k = 0; k < static_cast<size_t>(kFrameBits); ++k) {
                const size_t ago = static_cast<size_t>(d) * kFrameBits + k;
                // Walks back through the ring from its newest bit. Adding n first keeps the
                // unsigned sum from wrapping: with n = 1538 and head_ = 0, driver index 1 and k =
                // 0 give 769 steps ago, slot 768.
                bits[k] = chain_[(head_ + n - 1 - ago) % n] != 0;
            }
            l.drivers.push_back(decode_frame(bits));
            DriverState& s = shown_[static_cast<size_t>(d)];
            const DriverFrame& f = l.drivers.back();
            // Grayscale and control frames each replace only their own half of the shown state,
            // and an ignored frame replaces neither.
            if (f.kind == FrameKind::Grayscale) {
                s.gs = f.gs;
                s.has_gs = true;
            } else if (f.kind == FrameKind::Control) {
                s.ctl = f.ctl;
                s.has_ctl = true;
            }
        }
        bits_since_latch_ = 0;
        latches_.push_back(std::move(l));
        // Unlike the faults, it is the newest latches that are kept; 0 keeps them all.
        // Latch::index still counts from the start of the run.
        if (keep_ != 0 && latches_.size() > keep_) {
            latches_.erase(latches_.begin(),
                           latches_.begin() + static_cast<std::ptrdiff_t>(latches_.size() - keep_));
        }
        // Called last, with the counters and the shown state already updated. The reference points
        // into latches_, so a later latch can invalidate it.
        if (on_latch) {
            on_latch(latches_.back());
        }
    }
}

}  // namespace model
