// What the link tests watch: the three link lines as the driver sees them, and
// the frames the rules expect on them.
//
// Wire captures every change of port 3's link lines through the model's line
// stream; analyse() turns the changes into the bits taken at rising clock
// edges, the latch pulses and the ordering checks of the bit step and the
// latch sequence. The expected frames are written from the frame layouts:
// the grayscale rule (frame bit k = bit k mod 16 of channel k div 16) and the
// control frame's placement rules, both in frame bit numbering (768 first on
// the wire, 0 last).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "model/board.h"

namespace wire {

inline constexpr int kBits = 769;
inline constexpr uint8_t kData = 0x20, kClock = 0x40, kLatch = 0x80;
inline constexpr uint32_t kPort3Out = 0x40004C22u;
inline constexpr uint8_t kWriteCode = 0x96;

struct Change {
    uint64_t time;
    uint8_t lines;
};

// Everything one or more calls did on the lines.
struct Traffic {
    std::vector<bool> bits;             // data level at each rising clock edge
    std::vector<uint64_t> edge_times;   // time of each rising clock edge
    std::vector<uint64_t> latch_times;  // time of each rising latch edge
    // Bits taken before each latch pulse (index into bits): where it fell.
    std::vector<size_t> latch_after_bits;
    int latches_with_clock_high = 0;       // latch rose while the clock was high
    int latches_not_after_clock_fall = 0;  // the change before the latch was not the clock falling
    int data_moves_while_clock_low = 0;    // after the first bit of a frame
    int data_moves_in_latch = 0;           // between a latch's rise and fall
    int latch_falls = 0;
    uint8_t rest = 0;  // line levels at the end
};

class Capture {
public:
    explicit Capture(model::LinkObserver& link) : link_(link), start_(link.lines()) {
        link_.on_lines = [this](uint64_t t, uint8_t l) { changes_.push_back({t, l}); };
    }
    ~Capture() { link_.on_lines = nullptr; }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void restart() {
        changes_.clear();
        start_ = link_.lines();
    }
    const std::vector<Change>& changes() const { return changes_; }

    Traffic analyse() const {
        Traffic t;
        uint8_t prev = start_;
        uint8_t before_prev = start_;
        bool in_frame = false;  // a bit was taken since the last latch
        bool in_latch = false;
        for (const Change& c : changes_) {
            const uint8_t diff = prev ^ c.lines;
            const bool clock_low = (prev & kClock) == 0;
            if ((diff & kData) != 0) {
                if (clock_low && in_frame) ++t.data_moves_while_clock_low;
                if (in_latch) ++t.data_moves_in_latch;
            }
            if ((diff & kClock) != 0 && (c.lines & kClock) != 0) {
                t.bits.push_back((c.lines & kData) != 0);
                t.edge_times.push_back(c.time);
                in_frame = true;
            }
            if ((diff & kLatch) != 0 && (c.lines & kLatch) != 0) {
                t.latch_times.push_back(c.time);
                t.latch_after_bits.push_back(t.bits.size());
                if ((c.lines & kClock) != 0) ++t.latches_with_clock_high;
                const bool clock_just_fell = (before_prev & kClock) != 0 && (prev & kClock) == 0;
                if (!clock_just_fell) ++t.latches_not_after_clock_fall;
                in_latch = true;
                in_frame = false;
            }
            if ((diff & kLatch) != 0 && (c.lines & kLatch) == 0) {
                ++t.latch_falls;
                in_latch = false;
            }
            before_prev = prev;
            prev = c.lines;
        }
        t.rest = prev;
        return t;
    }

private:
    model::LinkObserver& link_;
    uint8_t start_;
    std::vector<Change> changes_;
};

// ---- Expected frames, in wire order (index 0 = frame bit 768) --------------

using Frame = std::vector<bool>;

inline Frame from_frame_bits(const std::bitset<kBits>& fb) {
    Frame f(kBits);
    for (int p = 0; p < kBits; ++p) f[static_cast<size_t>(p)] = fb[static_cast<size_t>(768 - p)];
    return f;
}

// Grayscale frame: select bit 0; frame bit k (k <= 767) is bit k mod 16 of
// channel value k div 16.
inline Frame grayscale(const int* values) {
    std::bitset<kBits> fb;
    for (int k = 0; k <= 767; ++k) {
        fb[static_cast<size_t>(k)] = ((static_cast<unsigned>(values[k / 16]) >> (k % 16)) & 1u) != 0;
    }
    return from_frame_bits(fb);
}

struct Settings {
    std::array<unsigned char, 5> fn{};  // LSDVLT, ESPWM, RFRESH, TMGRST, DSPRPT
    std::array<unsigned char, 3> bc{};
    std::array<unsigned char, 3> mc{};
    std::array<unsigned char, 48> dc{};
};

// Control frame by the placement rules: 768 select 1, 767..760 write code,
// 759..371 fill 1, 370..366 function bits, BC[i] bit b at 345 + 7i + b,
// MC[i] bit b at 336 + 3i + b, DC[i] bit b at 7i + b.
inline Frame control(const Settings& s, uint8_t code = kWriteCode) {
    std::bitset<kBits> fb;
    fb[768] = true;
    for (int b = 0; b < 8; ++b) fb[static_cast<size_t>(760 + b)] = ((code >> b) & 1) != 0;
    for (int k = 371; k <= 759; ++k) fb[static_cast<size_t>(k)] = true;
    for (int j = 0; j < 5; ++j) fb[static_cast<size_t>(370 - j)] = s.fn[static_cast<size_t>(j)] != 0;
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 7; ++b)
            fb[static_cast<size_t>(345 + 7 * i + b)] = ((s.bc[static_cast<size_t>(i)] >> b) & 1) != 0;
        for (int b = 0; b < 3; ++b)
            fb[static_cast<size_t>(336 + 3 * i + b)] = ((s.mc[static_cast<size_t>(i)] >> b) & 1) != 0;
    }
    for (int i = 0; i < 48; ++i) {
        for (int b = 0; b < 7; ++b)
            fb[static_cast<size_t>(7 * i + b)] = ((s.dc[static_cast<size_t>(i)] >> b) & 1) != 0;
    }
    return from_frame_bits(fb);
}

// Frame bits hi down to hi - width + 1, as "0"/"1", of the section that
// starts at wire position section_start.
inline std::string field(const Frame& f, int hi, int width, size_t section_start = 0) {
    std::string s;
    for (int k = hi; k > hi - width; --k) s += f[section_start + static_cast<size_t>(768 - k)] ? '1' : '0';
    return s;
}

// A deterministic scramble for "random-ish" inputs.
inline uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Pin operations and no-operation instructions of one call, from the board's
// records: each pin operation is one 16-bit read and one 16-bit write of
// port 3's output register, and every access and nop advances the clock by one.
struct Counts {
    size_t pin_ops = 0;
    uint64_t nops = 0;
    size_t foreign = 0;   // accesses other than a 16-bit access of port 3's OUT
    size_t unpaired = 0;  // a write not preceded by a read of the same register
};

inline Counts count(const model::Board& b, uint64_t clock_before) {
    Counts c;
    const auto& a = b.accesses();
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].addr != kPort3Out || a[i].width != 2) ++c.foreign;
        if (a[i].dir == model::Dir::Write) {
            ++c.pin_ops;
            if (i == 0 || a[i - 1].dir != model::Dir::Read || a[i - 1].addr != a[i].addr) ++c.unpaired;
        }
    }
    c.nops = (b.clock.now() - clock_before) - a.size();
    return c;
}

}  // namespace wire
